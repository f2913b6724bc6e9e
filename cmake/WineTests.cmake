# The cross build behind the "wine" preset: the Qt-free libraries that hold
# Windows code (base, platform, storage, desktop) and the tests of the Windows
# layer, compiled with MinGW-w64 and run under Wine (tests/windows). The
# third-party libraries are Debian's, at the versions the Linux build uses:
#   nlohmann-json            header-only, from its -dev package;
#   fmt, spdlog, simdjson    their source packages (scripts/debian-source);
#   GoogleTest               the googletest package's sources.
# OpenSSL and libcurl are not needed: on Windows the envelope's cipher is the
# system's own, and the HTTP client is not part of this build.
if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  message(FATAL_ERROR "MURMO_WINE_TESTS is for the MinGW cross build (cmake --preset wine)")
endif()

find_package(Threads REQUIRED)

# Every executable carries its C++ runtime and threads library, so Wine needs
# no DLLs from the cross compiler.
add_link_options(-static)
# Thin archives: the static libraries only point at their objects, which
# MinGW's ar would otherwise copy and index at length.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")

# The sources of the Debian package that built `dev_package`, at that
# package's version, unpacked once into build/third-party; `out` names the
# folder.
function(murmo_debian_source dev_package out)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" ${dev_package}
    OUTPUT_VARIABLE source RESULT_VARIABLE missing)
  if(missing OR NOT source)
    message(FATAL_ERROR "${dev_package} is not installed (scripts/deps installs it)")
  endif()
  separate_arguments(source UNIX_COMMAND "${source}")
  list(GET source 0 package)
  list(GET source 1 version)
  string(REPLACE ":" "_" folder "${package}-${version}")
  set(folder "${PROJECT_SOURCE_DIR}/build/third-party/${folder}")
  if(NOT EXISTS "${folder}")
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/debian-source" ${package} ${version} "${folder}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Could not fetch the ${package} ${version} source package")
    endif()
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Third-party code is built once, optimised, without the project's warnings.
set(MURMO_THIRD_PARTY_OPTIONS -O2 -w)

# nlohmann-json is header-only; its folder of /usr/include is linked into one
# folder of the build tree, so the cross compiler sees it and nothing else of
# the host's headers.
set(MURMO_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${MURMO_HOST_HEADERS}")
if(NOT EXISTS "/usr/include/nlohmann/json.hpp")
  message(FATAL_ERROR "/usr/include/nlohmann is missing (scripts/deps installs nlohmann-json3-dev)")
endif()
if(NOT EXISTS "${MURMO_HOST_HEADERS}/nlohmann")
  file(CREATE_LINK "/usr/include/nlohmann" "${MURMO_HOST_HEADERS}/nlohmann" SYMBOLIC)
endif()
add_library(murmo_wine_nlohmann_json INTERFACE)
target_include_directories(murmo_wine_nlohmann_json SYSTEM INTERFACE "${MURMO_HOST_HEADERS}")
add_library(nlohmann_json::nlohmann_json ALIAS murmo_wine_nlohmann_json)

# fmt and spdlog as compiled libraries, as Debian builds them (spdlog on the
# external fmt).
murmo_debian_source(libfmt-dev MURMO_FMT_SOURCE)
add_library(murmo_wine_fmt STATIC "${MURMO_FMT_SOURCE}/src/format.cc" "${MURMO_FMT_SOURCE}/src/os.cc")
target_include_directories(murmo_wine_fmt SYSTEM PUBLIC "${MURMO_FMT_SOURCE}/include")
target_compile_options(murmo_wine_fmt PRIVATE ${MURMO_THIRD_PARTY_OPTIONS})

murmo_debian_source(libspdlog-dev MURMO_SPDLOG_SOURCE)
add_library(murmo_wine_spdlog STATIC)
foreach(unit spdlog stdout_sinks color_sinks file_sinks async cfg)
  target_sources(murmo_wine_spdlog PRIVATE "${MURMO_SPDLOG_SOURCE}/src/${unit}.cpp")
endforeach()
target_include_directories(murmo_wine_spdlog SYSTEM PUBLIC "${MURMO_SPDLOG_SOURCE}/include")
target_compile_definitions(murmo_wine_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_compile_options(murmo_wine_spdlog PRIVATE ${MURMO_THIRD_PARTY_OPTIONS})
target_link_libraries(murmo_wine_spdlog PUBLIC murmo_wine_fmt Threads::Threads)
add_library(spdlog::spdlog ALIAS murmo_wine_spdlog)

# simdjson: its amalgamated sources, of the version the Linux build uses.
murmo_debian_source(libsimdjson-dev MURMO_SIMDJSON_SOURCE)
add_library(murmo_wine_simdjson STATIC "${MURMO_SIMDJSON_SOURCE}/singleheader/simdjson.cpp")
target_include_directories(murmo_wine_simdjson SYSTEM PUBLIC "${MURMO_SIMDJSON_SOURCE}/singleheader")
target_compile_options(murmo_wine_simdjson PRIVATE ${MURMO_THIRD_PARTY_OPTIONS})
add_library(simdjson::simdjson ALIAS murmo_wine_simdjson)

# GoogleTest from the googletest package's sources.
set(MURMO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
if(NOT EXISTS "${MURMO_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "${MURMO_GOOGLETEST_SOURCE} is missing (scripts/deps installs googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${MURMO_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# (googletest names its own GTest:: aliases.)

add_subdirectory(src)

enable_testing()
add_subdirectory(tests/windows)
