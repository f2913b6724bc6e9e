# The stand-in server for the outside services, driven like a client would.
murmo_add_test_executable(standin_tests
  SOURCES standin/test_standin.cpp
  LIBS nlohmann_json::nlohmann_json OpenSSL::Crypto)
murmo_use_standin(standin_tests)
