#include "support/loopback_socket.h"

// winsock2.h first: windows.h would bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

namespace qv::test::net {
namespace {

SOCKET Sys(Socket s) { return static_cast<SOCKET>(s); }

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<u_short>(port));
  return sa;
}

SOCKET NewSocket() {
  // Runs once per process; a failed start is remembered and makes each later call return
  // INVALID_SOCKET.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return INVALID_SOCKET;
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

// Listens on a port of the system's choice. port is written only on success; on failure a socket
// already made is closed.
Socket Listen(int backlog, int& port) {
  const SOCKET s = NewSocket();
  sockaddr_in sa = Loopback(0);
  int len = sizeof sa;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
      ::listen(s, backlog) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    return kNoSocket;
  }
  port = ntohs(sa.sin_port);
  return static_cast<Socket>(s);
}

Socket Accept(Socket listener) {
  for (;;) {
    const SOCKET s = ::accept(Sys(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) return static_cast<Socket>(s);
    const int err = ::WSAGetLastError();
    // An interrupted wait or a peer that reset while queued is no reason to stop; other errors
    // are.
    if (err != WSAEINTR && err != WSAECONNRESET) return kNoSocket;
  }
}

// A shutdown is for connections; under Wine it even drops the connection
// queued to wake the accept.
void StopListening(Socket) {}

Socket StartConnect(int port) {
  const SOCKET s = NewSocket();
  // Non-blocking, so connect returns while the handshake is still under way. Its result is not
  // looked at, and the socket stays non-blocking for whoever uses it next.
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  const sockaddr_in sa = Loopback(port);
  ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  return static_cast<Socket>(s);
}

// Gives the byte count, 0 once the peer has ended its side, or a negative value on an error.
long Receive(Socket s, char* data, size_t n) {
  return ::recv(Sys(s), data, static_cast<int>(n), 0);
}

void SendAll(Socket s, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const int sent = ::send(Sys(s), bytes.data() + off, static_cast<int>(bytes.size() - off), 0);
    if (sent <= 0) return;
    off += static_cast<size_t>(sent);
  }
}

bool WaitReadable(Socket s, int ms) {
  WSAPOLLFD pfd{};
  pfd.fd = Sys(s);
  pfd.events = POLLRDNORM;
  // The end of the stream or an error also counts as readable; a timeout (0) or a failed poll
  // (negative) does not.
  return ::WSAPoll(&pfd, 1, ms) > 0;
}

void NoDelay(Socket s) {
  const BOOL one = TRUE;
  ::setsockopt(Sys(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void Shutdown(Socket s) {
  ::shutdown(Sys(s), SD_BOTH);
  // A receive already waiting in another thread does not end on a shutdown.
  ::CancelIoEx(reinterpret_cast<HANDLE>(Sys(s)), nullptr);
}

void ShutdownSend(Socket s) { ::shutdown(Sys(s), SD_SEND); }

void ResetOnClose(Socket s) {
  // On, with zero seconds: the later close discards unsent data and resets the connection.
  linger lg{1, 0};
  ::setsockopt(Sys(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
}

bool ClosesWithReset() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Only Wine's ntdll exports this function, so finding it means the answer is false.
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

void Close(Socket s) { ::closesocket(Sys(s)); }

// The last error is kept per thread, so this affects only the calling thread.
void LeaveInterruptedError() { ::WSASetLastError(WSAEINTR); }

}  // namespace qv::test::net
