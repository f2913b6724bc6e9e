# Third-party libraries, all from the system (see scripts/deps).
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

if(MURMO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MURMO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
