# The Windows build so far: the libraries that make no system call, and the
# tests that cover them, run under Wine. The rest waits for platform/ to be
# split into interfaces with a POSIX and a Windows implementation each.

add_library(qv_platform_portable STATIC
  platform/format.cpp
  platform/int_convert.cpp
  platform/main_thread.cpp
  platform/text_lines.cpp
  platform/thread.cpp)
target_include_directories(qv_platform_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qv_platform_portable PUBLIC Threads::Threads)

add_library(qv_common_portable STATIC
  common/thread_timer.cpp
  common/wire.cpp)
target_link_libraries(qv_common_portable PUBLIC qv_platform_portable)

# These compile as they stand but call into input_file, file_system, paths
# or errors, which are POSIX today: compiled so they stay portable, linked
# into nothing until those have a Windows side.
add_library(qv_compile_only OBJECT
  common/file_helpers.cpp
  common/md5.cpp
  common/qv_file_object.cpp
  platform/ini_file.cpp)
target_include_directories(qv_compile_only PRIVATE ${CMAKE_SOURCE_DIR})

if(QV_BUILD_TESTS)
  enable_testing()
  # Built from Debian's sources with this compiler: there is no prebuilt one.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # One executable, started once: Wine's start-up costs more than the tests.
  add_executable(windows_common_test
    tests/int_convert_test.cpp
    tests/thread_test.cpp
    tests/thread_timer_test.cpp)
  target_link_libraries(windows_common_test PRIVATE qv_common_portable gtest_main)
  add_test(NAME windows_common_test COMMAND windows_common_test)
endif()
