# The platform layer: headers and code that belong to no system here, each
# system's code in a folder of its own. QV_SYSTEM picks the folder.
set(QV_PLATFORM_NEUTRAL_SOURCES
  platform/errors.cpp
  platform/file_system.cpp
  platform/format.cpp
  platform/ini_file.cpp
  platform/int_convert.cpp
  platform/main_thread.cpp
  platform/parallel.cpp
  platform/paths.cpp
  platform/stop_signals.cpp
  platform/tcp_client.cpp
  platform/text_encoding.cpp
  platform/text_lines.cpp
  platform/thread.cpp)

set(QV_PLATFORM_POSIX_SOURCES
  platform/posix/console_process.cpp
  platform/posix/file_identity.cpp
  platform/posix/file_system.cpp
  platform/posix/folder_lock.cpp
  platform/posix/input_file.cpp
  platform/posix/parallel.cpp
  platform/posix/paths.cpp
  platform/posix/program_launcher.cpp
  platform/posix/socket_calls.cpp
  platform/posix/stop_signals.cpp
  platform/posix/system_error.cpp
  platform/posix/terminal.cpp
  platform/posix/text_encoding.cpp)

set(QV_PLATFORM_WINDOWS_SOURCES
  platform/windows/console_process.cpp
  platform/windows/file_identity.cpp
  platform/windows/file_system.cpp
  platform/windows/folder_lock.cpp
  platform/windows/handle.cpp
  platform/windows/input_file.cpp
  platform/windows/parallel.cpp
  platform/windows/paths.cpp
  platform/windows/program_launcher.cpp
  platform/windows/socket_calls.cpp
  platform/windows/stop_signals.cpp
  platform/windows/system_error.cpp
  platform/windows/terminal.cpp
  platform/windows/text_encoding.cpp
  platform/windows/wide.cpp)
