murmo_add_test_executable(formatter_tests
  SOURCES transcription/test_message_formatter.cpp
  LIBS murmo::transcription)
