# The TCP client and the stop signals on Windows, tested under Wine against
# loopback servers.
if(QV_BUILD_TESTS)
  qv_windows_test(windows_net_test
    tests/tcp_client_test.cpp
    tests/support/script_server.cpp
    tests/windows/loopback_socket.cpp
    tests/windows/socket_error_texts.cpp
    tests/windows/stop_signals_test.cpp
    tests/windows/tcp_client_socket_test.cpp
    # Until the Windows system error texts are in the platform library.
    tests/windows/system_error_stand_in.cpp)
endif()
