# The TCP client and the stop signals on Windows, tested under Wine against
# loopback servers.
if(QV_BUILD_TESTS)
  qv_windows_test(windows_net_test
    tests/tcp_client_test.cpp
    tests/support/script_server.cpp
    tests/support/windows/loopback_socket.cpp
    tests/support/windows/socket_error_texts.cpp
    tests/windows/stop_signals_test.cpp
    tests/windows/tcp_client_socket_test.cpp)
endif()
