# The engine, the settings and the console's parts under Wine: the same test
# files as on Linux, one executable each, against loopback test servers.
if(QV_BUILD_TESTS)
  add_library(qv_windows_test_support STATIC
    tests/support/faulty_file_system.cpp
    tests/support/http_tree_server.cpp
    tests/support/json_object.cpp
    tests/support/release.cpp
    tests/support/script_server.cpp
    tests/support/signed_release.cpp
    tests/support/temp_dir.cpp
    tests/support/windows/loopback_socket.cpp)
  target_include_directories(qv_windows_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(qv_windows_test_support PUBLIC qv_upgrade gtest)

  function(qv_windows_engine_test name)
    qv_windows_test(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE qv_windows_test_support qv_settings)
  endfunction()

  qv_windows_engine_test(windows_settings_test tests/settings_test.cpp)
  qv_windows_engine_test(windows_upgrade_test
    tests/block_delta_test.cpp
    tests/block_root_test.cpp
    tests/check_test.cpp
    tests/chunk_hasher_test.cpp
    tests/delta_download_test.cpp
    tests/encoding_test.cpp
    tests/envelope_format2_test.cpp
    tests/fault_injection_test.cpp
    tests/progress_pace_test.cpp
    tests/signed_blocks_download_test.cpp)
  qv_windows_engine_test(windows_http_test
    tests/http_parse_test.cpp
    tests/http_source_test.cpp)
endif()
