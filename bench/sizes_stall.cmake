# The UI thread's longest stall over large inputs: help documents, rule files,
# control-interface bodies, a start with a full-size rule database and starts with
# megabytes of route rules (through the host plug-in and the kestro stand-in).
add_executable(bench_sizes_stall ${CMAKE_CURRENT_LIST_DIR}/sizes_stall_bench.cpp)
target_include_directories(bench_sizes_stall PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_sizes_stall PRIVATE App_objects quorvix_host benchmark::benchmark Qt6::Test PkgConfig::LIBZIP)
add_dependencies(bench_sizes_stall kestro)
