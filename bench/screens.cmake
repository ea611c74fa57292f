# The control panel's connect against the real host plug-in and the kestro
# stand-in: the time from the click to the connected state.
add_executable(bench_screens ${CMAKE_CURRENT_LIST_DIR}/screens_bench.cpp)
target_include_directories(bench_screens PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_screens PRIVATE App_objects quorvix_host benchmark::benchmark Qt6::Test)
add_dependencies(bench_screens kestro)
