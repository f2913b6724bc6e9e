target_sources(murmo_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench_dictation.cpp)
target_link_libraries(murmo_bench PRIVATE murmo::core)
murmo_use_standin(murmo_bench)
