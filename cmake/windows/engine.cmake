# The engine, the settings and the console's parts under Wine: the same test
# files as on Linux, one executable each, against loopback test servers.
if(QV_BUILD_TESTS)
  add_library(qv_windows_test_support STATIC
    tests/support/faulty_file_system.cpp
    tests/support/http_tree_server.cpp
    tests/support/json_object.cpp
    tests/support/past_changes.cpp
    tests/support/release.cpp
    tests/support/script_server.cpp
    tests/support/signed_release.cpp
    tests/support/temp_dir.cpp
    tests/support/windows/file_owner.cpp
    tests/support/windows/loopback_socket.cpp
    tests/support/windows/unopenable_file.cpp)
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
    tests/digest_cache_test.cpp
    tests/encoding_test.cpp
    tests/envelope_format2_test.cpp
    tests/extensions_test.cpp
    tests/fault_injection_test.cpp
    tests/manifest_test.cpp
    tests/parallel_check_test.cpp
    tests/progress_pace_test.cpp
    tests/signature_test.cpp
    tests/signed_blocks_download_test.cpp
    tests/stamp_reference_test.cpp
    tests/stretched_root_test.cpp
    tests/worker_test.cpp)
  # The longest suite runs as two halves at once, one per core. MinGW's
  # standard library makes no symbolic links ("not implemented").
  set_tests_properties(windows_upgrade_test PROPERTIES
    ENVIRONMENT "GTEST_FILTER=-Cases/PartPathTest.OnlyAFileOfOursAloneIsResumed/SymlinkOutside;GTEST_TOTAL_SHARDS=2;GTEST_SHARD_INDEX=0")
  add_test(NAME windows_upgrade_test_2 COMMAND windows_upgrade_test)
  set_tests_properties(windows_upgrade_test_2 PROPERTIES
    ENVIRONMENT "GTEST_FILTER=-Cases/PartPathTest.OnlyAFileOfOursAloneIsResumed/SymlinkOutside;GTEST_TOTAL_SHARDS=2;GTEST_SHARD_INDEX=1")
  qv_windows_engine_test(windows_console_test tests/console_parts_test.cpp)
  target_link_libraries(windows_console_test PRIVATE qv_console)
  # Its texts come in code page 936, as on a Chinese system.
  set_tests_properties(windows_console_test PROPERTIES ENVIRONMENT "LANG=zh_CN.UTF-8")
  qv_windows_engine_test(windows_http_test
    tests/http_parse_test.cpp
    tests/http_source_test.cpp)
endif()

# A Chinese system: Wine's ANSI code page is 936 under this locale.
if(QV_BUILD_TESTS)
  qv_windows_engine_test(windows_code_page_test tests/windows/code_page_test.cpp)
  set_tests_properties(windows_code_page_test PROPERTIES ENVIRONMENT "LANG=zh_CN.UTF-8")
endif()

# The window's flow and texts, which the Windows window will drive too.
if(QV_BUILD_TESTS)
  qv_windows_engine_test(windows_window_logic_test tests/window_logic_test.cpp)
  target_link_libraries(windows_window_logic_test PRIVATE qv_window_logic)
endif()

# Wine on a Linux file system and the names Windows takes for one file: one
# executable, so the cases share one start of Wine.
if(QV_BUILD_TESTS)
  qv_windows_engine_test(windows_names_test tests/windows/wine_names_test.cpp)
  set_tests_properties(windows_names_test PROPERTIES ENVIRONMENT "LANG=zh_CN.UTF-8")
endif()
