# The dictation cycle of the controller against the provider's stand-in.
murmo_add_test_executable(dictation_tests
  SOURCES dictation/test_dictation_cycle.cpp
  LIBS murmo::core)
murmo_use_standin(dictation_tests)
