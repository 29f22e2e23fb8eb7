// The few socket calls a loopback test peer makes, for either system: test
// servers and raw clients on 127.0.0.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::test::net {

/// A descriptor, or a Windows SOCKET.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

/// A listener on a free loopback port, with port set; kNoSocket on failure.
Socket Listen(int backlog, int& port);
/// The next connection, or kNoSocket once the listener was stopped.
Socket Accept(Socket listener);
/// Ends an Accept waiting in another thread where the system can (not on
/// Windows: a connection has to wake it there).
void StopListening(Socket listener);
/// A client whose connect to the loopback port has only been started.
Socket StartConnect(int port);
/// Some bytes, retrying interruptions; 0 at the end, negative on error.
long Receive(Socket s, char* data, size_t n);
/// Every byte, or as many as the peer took before it went.
void SendAll(Socket s, std::string_view bytes);
/// Whether bytes or the end are there to read within ms.
bool WaitReadable(Socket s, int ms);
void NoDelay(Socket s);
/// Both directions, or only sending: the peer reads an orderly end.
void Shutdown(Socket s);
void ShutdownSend(Socket s);
/// The close that follows sends a reset instead of an orderly end.
void ResetOnClose(Socket s);
/// Whether it does: Wine ends the connection in order all the same.
bool ClosesWithReset();
void Close(Socket s);
/// Leaves the error a socket call cut short by a signal leaves, for a test's
/// stand-in call to fail with.
void LeaveInterruptedError();

}  // namespace qv::test::net
