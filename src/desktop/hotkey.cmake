# The global hotkey: parses the combination and follows the platform keyboard
# listener's presses and releases.
target_sources(murmo_desktop PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/hotkey_manager.h
  ${CMAKE_CURRENT_SOURCE_DIR}/hotkey_manager.cpp)
