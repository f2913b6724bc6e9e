# The provider's speech-to-text and chat clients of the development mode.
target_sources(murmo_transcription PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/groq_client.h
  ${CMAKE_CURRENT_LIST_DIR}/groq_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/groq_transcriber.h
  ${CMAKE_CURRENT_LIST_DIR}/groq_transcriber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/groq_corrector.h
  ${CMAKE_CURRENT_LIST_DIR}/groq_corrector.cpp)
