target_sources(murmo_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench_audio.cpp)
target_link_libraries(murmo_bench PRIVATE murmo::audio)
