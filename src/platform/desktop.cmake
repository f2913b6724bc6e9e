# Windows of the desktop and synthetic key presses, used to deliver text into
# the focused window.
target_sources(murmo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/window_system.h
  ${CMAKE_CURRENT_LIST_DIR}/key_synthesizer.h
  ${CMAKE_CURRENT_LIST_DIR}/key_synthesizer.cpp)
if(WIN32)
  target_sources(murmo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/windows/window_system_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/key_synthesizer_win.cpp)
  target_link_libraries(murmo_platform PRIVATE user32)
else()
  target_sources(murmo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/window_system_x11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/key_synthesizer_xtest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/x11_display.h
    ${CMAKE_CURRENT_LIST_DIR}/linux/x11_display.cpp)
  target_link_libraries(murmo_platform PRIVATE PkgConfig::X11 PkgConfig::XTST)
endif()
