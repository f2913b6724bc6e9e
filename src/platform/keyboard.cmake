# The global keyboard listener: XInput2 raw key events on Linux, a low-level
# keyboard hook on Windows.
target_sources(murmo_platform PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/keyboard_listener.h
  ${CMAKE_CURRENT_SOURCE_DIR}/keyboard_listener.cpp)

if(WIN32)
  target_sources(murmo_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/windows/keyboard_listener_win.cpp)
  target_link_libraries(murmo_platform PRIVATE user32)
else()
  target_sources(murmo_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/linux/keyboard_listener_x11.cpp)
  target_link_libraries(murmo_platform PRIVATE PkgConfig::X11 PkgConfig::XI)
endif()
