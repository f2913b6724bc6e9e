target_sources(murmo_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench_delivery.cpp)
target_link_libraries(murmo_bench PRIVATE murmo::desktop)
# The paste benchmark types into the test suite's paste target; benchmark
# builds come without the tests, so the target is made here when missing.
if(NOT TARGET paste_target)
  add_executable(paste_target ${PROJECT_SOURCE_DIR}/tests/delivery/paste_target.cpp)
  target_link_libraries(paste_target PRIVATE Qt6::Widgets murmo::options)
endif()
add_dependencies(murmo_bench paste_target)
target_compile_definitions(murmo_bench PRIVATE MURMO_PASTE_TARGET="$<TARGET_FILE:paste_target>")
