# The helper configuration files of one start (rule database already unpacked).
add_executable(core_config_bench ${CMAKE_CURRENT_LIST_DIR}/core_config_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_host.cpp)
target_include_directories(core_config_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(core_config_bench PRIVATE App_objects quorvix_sm4 OpenSSL::Crypto benchmark::benchmark)
