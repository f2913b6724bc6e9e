# The global hotkey: the manager's own work per key event, and on Linux the
# path from an injected X11 key event to the callback.
target_sources(murmo_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench_hotkey.cpp)
target_link_libraries(murmo_bench PRIVATE murmo::desktop)
if(UNIX AND NOT APPLE)
  target_link_libraries(murmo_bench PRIVATE PkgConfig::X11 PkgConfig::XTST)
endif()
