# The control interface under load: "/" and "/health" on loopback.
add_executable(loopback_bench ${CMAKE_CURRENT_LIST_DIR}/loopback_bench.cpp)
target_link_libraries(loopback_bench PRIVATE App_objects benchmark::benchmark)
