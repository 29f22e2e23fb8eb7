# The file side under Wine: the portable file tests and what only Windows has
# (reparse points, a running program's file, hard links, attributes, the
# folder lock of another process).
if(QV_BUILD_TESTS)
  add_executable(windows_test_child tests/windows/test_child.cpp)
  target_link_libraries(windows_test_child PRIVATE qv_platform)

  qv_windows_test(windows_files_test
    tests/file_helpers_test.cpp
    tests/file_system_test.cpp
    tests/folder_lock_test.cpp
    tests/input_file_test.cpp
    tests/md5_test.cpp
    tests/support/faulty_file_system.cpp
    tests/support/temp_dir.cpp
    tests/windows/file_system_windows_test.cpp)
  # The child is found beside the test executable.
  add_dependencies(windows_files_test windows_test_child)
endif()
