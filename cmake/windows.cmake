# The Windows build: platform/ with its Windows folder, and what rests on it.
# Each area's Windows side and the tests that run under Wine for it come in
# the files included at the end.

include(platform/sources.cmake)
add_library(qv_platform STATIC ${QV_PLATFORM_NEUTRAL_SOURCES} ${QV_PLATFORM_WINDOWS_SOURCES})
target_include_directories(qv_platform PUBLIC ${CMAKE_SOURCE_DIR})
# Wide-character API everywhere; nothing of the ANSI one by accident.
target_compile_definitions(qv_platform PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(qv_platform PUBLIC Threads::Threads ws2_32 shell32)

add_library(qv_common STATIC
  common/file_helpers.cpp
  common/md5.cpp
  common/thread_timer.cpp
  common/qv_file_object.cpp
  common/wire.cpp)
target_link_libraries(qv_common PUBLIC qv_platform)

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
foreach(area files paths net crypto engine)
  include(${CMAKE_SOURCE_DIR}/cmake/windows/${area}.cmake OPTIONAL)
endforeach()
