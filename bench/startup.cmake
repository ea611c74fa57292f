# Start-up timing: a bare Qt program that opens one empty window and ends after
# its first frame, the baseline for Quorvix run with QUORVIX_EXIT_AFTER_FIRST_FRAME.
add_executable(bare_window_baseline ${CMAKE_CURRENT_LIST_DIR}/bare_window_baseline.cpp)
target_link_libraries(bare_window_baseline PRIVATE Qt6::Widgets)
configure_file(${CMAKE_CURRENT_LIST_DIR}/startup_bench.sh ${CMAKE_BINARY_DIR}/bin/startup_bench.sh COPYONLY)
