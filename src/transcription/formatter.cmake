target_sources(murmo_transcription PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/message_formatter.h
  ${CMAKE_CURRENT_LIST_DIR}/message_formatter.cpp)
