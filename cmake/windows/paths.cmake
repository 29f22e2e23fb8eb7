# The program's path, the folder check's Windows side, starting programs,
# text and the console: tested under Wine in one executable.
target_link_libraries(qv_platform PUBLIC ole32)

if(QV_BUILD_TESTS)
  # Started by the launcher test to show what arguments it was given.
  add_executable(windows_args_echo tests/windows/args_echo.cpp)
  target_link_libraries(windows_args_echo PRIVATE qv_platform)

  qv_windows_test(windows_paths_test
    tests/parallel_test.cpp
    tests/paths_test.cpp
    tests/text_encoding_test.cpp
    tests/windows/paths_windows_test.cpp)
  add_dependencies(windows_paths_test windows_args_echo)
  target_sources(windows_paths_test PRIVATE
    tests/ini_file_test.cpp
    tests/support/faulty_file_system.cpp
    tests/support/temp_dir.cpp
    tests/text_lines_test.cpp)
  # Texts come in code page 936 as on a Chinese system, which Wine's ANSI
  # code page is under this locale. Wine (8) has no GB18030 code page, only
  # 936: its four-byte forms cannot be read there.
  set_tests_properties(windows_paths_test PROPERTIES
    ENVIRONMENT "LANG=zh_CN.UTF-8;GTEST_FILTER=-CodePageToUtf8.DecodesFourByteForms")
endif()
