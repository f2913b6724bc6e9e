# Message block formatter: a minute-long dictation with and without its recording.
target_sources(murmo_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bench_formatter.cpp)
target_link_libraries(murmo_bench PRIVATE murmo::transcription)
