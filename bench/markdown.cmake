# The Markdown parser over 20 KB paragraphs of TeX openers (the formula scan),
# and a theme switch over them: its work and the UI thread's longest stall.
add_executable(bench_markdown ${CMAKE_CURRENT_LIST_DIR}/markdown_bench.cpp)
target_link_libraries(bench_markdown PRIVATE App_objects benchmark::benchmark)
