# The Windows build's own part: what each area needs beside its programs,
# and the tests that run under Wine, one file per area at the end.

if(QV_BUILD_TESTS)
  enable_testing()
  # Built from Debian's sources with this compiler: there is no prebuilt one.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # One executable per area, started once: Wine's start-up costs more than
  # the tests.
  function(qv_windows_test name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE qv_common gtest_main)
    add_test(NAME ${name} COMMAND ${name})
  endfunction()

  qv_windows_test(windows_common_test
    tests/int_convert_test.cpp
    tests/thread_test.cpp
    tests/thread_timer_test.cpp)
endif()

# One file per area of the Windows side, each with its own tests.
foreach(area crypto files paths net engine bench window)
  include(${CMAKE_SOURCE_DIR}/cmake/windows/${area}.cmake OPTIONAL)
endforeach()

# What ships carries no symbols: it is half the size.
foreach(program quorvane-update QuorvaneUpgrade)
  target_link_options(${program} PRIVATE -s)
endforeach()
