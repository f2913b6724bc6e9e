# Text delivery into the focused window and launch at sign-in.
murmo_add_test_executable(delivery_tests
  SOURCES delivery/test_delivery.cpp
  LIBS murmo::desktop)

# The receiving end of real pastes: a second X client with one text field.
add_executable(paste_target delivery/paste_target.cpp)
target_link_libraries(paste_target PRIVATE Qt6::Widgets murmo::options)

# Real X server, window manager, clipboard and synthetic keys. The tests move
# the focus and press keys, so they never run beside other such tests.
murmo_add_test_executable(delivery_desktop_tests
  LOCK desktop_input
  SOURCES delivery/test_delivery_desktop.cpp
  LIBS murmo::desktop PkgConfig::X11 PkgConfig::XTST)
add_dependencies(delivery_desktop_tests paste_target)
target_compile_definitions(delivery_desktop_tests PRIVATE
  MURMO_PASTE_TARGET="$<TARGET_FILE:paste_target>")
