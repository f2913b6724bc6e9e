# Audio layer: encoding, the recorder, cues and ducking against fakes (and
# against an unreachable sound server), then the same against the real sound
# server of the test desktop.
murmo_add_test_executable(audio_tests
  SOURCES
    audio/test_wav.cpp
    audio/test_recorder.cpp
    audio/test_cues_ducker.cpp
    audio/test_sound_server_down.cpp
  LIBS murmo::audio)
target_compile_definitions(audio_tests PRIVATE MURMO_SOUNDS_DIR="${PROJECT_SOURCE_DIR}/assets/sounds")

murmo_add_test_executable(audio_desktop_tests
  LOCK pulse_audio
  SOURCES audio/test_audio_desktop.cpp
  LIBS murmo::audio)
target_compile_definitions(audio_desktop_tests PRIVATE MURMO_SOUNDS_DIR="${PROJECT_SOURCE_DIR}/assets/sounds")
