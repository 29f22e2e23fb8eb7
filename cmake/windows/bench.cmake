# Plain timing programs (no benchmark library has a mingw build) that run
# under Wine beside the same programs on Linux; built on request:
# cmake --build --preset windows --target crypto_throughput file_digest_throughput
add_executable(crypto_throughput EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/crypto_throughput.cpp)
target_link_libraries(crypto_throughput PRIVATE qv_upgrade_crypto)
add_executable(file_digest_throughput EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/file_digest_throughput.cpp)
target_link_libraries(file_digest_throughput PRIVATE qv_upgrade)
