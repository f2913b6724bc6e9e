# The text side of a dictation: message blocks, and the provider clients
# against the stand-in server.
include(${CMAKE_CURRENT_LIST_DIR}/formatter.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/provider.cmake)
