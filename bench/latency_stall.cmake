# The server page's latency run over a page with 1,000 residential entries: the
# UI thread's longest stall.
add_executable(bench_latency_stall ${CMAKE_CURRENT_LIST_DIR}/latency_stall_bench.cpp)
target_include_directories(bench_latency_stall PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_latency_stall PRIVATE App_objects benchmark::benchmark Qt6::Test)
