# Whole dictations on the test desktop with the real executable. They move
# the focus, press keys, play into the microphone and use the keyring.
murmo_add_test_executable(dictation_desktop_tests
  LOCK secret_service desktop_input pulse_audio
  SOURCES e2e/test_dictation_desktop.cpp
  LIBS Qt6::Core murmo::storage)
murmo_use_standin(dictation_desktop_tests)
add_dependencies(dictation_desktop_tests murmo paste_target)
target_compile_definitions(dictation_desktop_tests PRIVATE
  MURMO_EXECUTABLE="$<TARGET_FILE:murmo>"
  MURMO_PASTE_TARGET="$<TARGET_FILE:paste_target>")
