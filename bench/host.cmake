# The host: the SM4 text form against OpenSSL's sm4-ecb, and one traffic-counter call.
add_executable(bench_host ${CMAKE_CURRENT_LIST_DIR}/host/host_bench.cpp)
target_link_libraries(bench_host PRIVATE quorvix_host benchmark::benchmark OpenSSL::Crypto)
