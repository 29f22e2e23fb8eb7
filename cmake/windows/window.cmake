# The window, QuorvaneUpgrade.exe: native Win32 controls on the same flow as
# the Qt window (window/), a GUI program.
enable_language(RC)

set(QV_WIN32_MANIFEST ${CMAKE_SOURCE_DIR}/app/win32/QuorvaneUpgrade.manifest)
# The icon is made from the Qt window's PNG at build time; without
# ImageMagick the program builds with Windows' default icon.
find_program(QV_CONVERT NAMES convert)
set(QV_WIN32_ICON ${CMAKE_BINARY_DIR}/win32/QuorvaneUpgrade.ico)
if(QV_CONVERT)
  add_custom_command(OUTPUT ${QV_WIN32_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/win32
    COMMAND ${QV_CONVERT} ${CMAKE_SOURCE_DIR}/app/resources/icon.png
            -background none -define icon:auto-resize=256,48,32,24,16 ${QV_WIN32_ICON}
    DEPENDS ${CMAKE_SOURCE_DIR}/app/resources/icon.png
    COMMENT "Making the window's icon")
  set(QV_WIN32_ICON_LINE "1 ICON \"${QV_WIN32_ICON}\"")
else()
  set(QV_WIN32_ICON_LINE "")
endif()
configure_file(${CMAKE_SOURCE_DIR}/app/win32/app.rc.in ${CMAKE_BINARY_DIR}/win32/app.rc @ONLY)

add_library(qv_win32_window STATIC
  app/win32/elide.cpp
  app/win32/error_box.cpp
  app/win32/main_window.cpp
  app/win32/tray_icon.cpp)
target_compile_definitions(qv_win32_window PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(qv_win32_window PUBLIC qv_window_logic comctl32 shell32 user32 gdi32)

add_executable(QuorvaneUpgrade WIN32 app/win32/main.cpp ${CMAKE_BINARY_DIR}/win32/app.rc)
if(QV_CONVERT)
  set_source_files_properties(${CMAKE_BINARY_DIR}/win32/app.rc PROPERTIES
    OBJECT_DEPENDS "${QV_WIN32_ICON};${QV_WIN32_MANIFEST}")
endif()
target_link_libraries(QuorvaneUpgrade PRIVATE qv_win32_window)

# The tray icon against a fake shell, eliding in a real font, UTF-16 texts:
# no display needed.
if(QV_BUILD_TESTS)
  qv_windows_test(windows_win32_window_test tests/windows/win32_window_test.cpp)
  target_link_libraries(windows_win32_window_test PRIVATE qv_win32_window)
endif()

# Reads the window's controls from outside, for scripts/windows-window-e2e.
if(QV_BUILD_TESTS)
  add_executable(windows_window_probe tests/windows/window_probe.cpp)
  target_compile_definitions(windows_window_probe PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
  target_link_libraries(windows_window_probe PRIVATE user32)
endif()
