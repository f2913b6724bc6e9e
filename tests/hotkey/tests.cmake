# The global hotkey: the manager against a fake keyboard, the key identity,
# and the real X11 listener on the session's X server.
murmo_add_test_executable(hotkey_tests
  SOURCES
    hotkey/test_hotkey_manager.cpp
    hotkey/test_keys.cpp
  LIBS murmo::desktop)

if(UNIX AND NOT APPLE)
  # Injects key events through XTEST, so it never runs beside another test
  # that types or moves the focus.
  murmo_add_test_executable(hotkey_x11_tests
    LOCK desktop_input
    SOURCES hotkey/test_x11_listener.cpp
    LIBS murmo::desktop PkgConfig::X11 PkgConfig::XTST)
endif()
