murmo_add_test_executable(provider_tests
  SOURCES transcription/test_groq_clients.cpp
  LIBS murmo::transcription)
murmo_use_standin(provider_tests)
