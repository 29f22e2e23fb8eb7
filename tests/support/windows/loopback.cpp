#include "support/loopback.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace qv::test {
namespace {

SOCKET Raw(TestSocket s) { return static_cast<SOCKET>(s); }

void StartWinsock() {
  // A static local is initialised once per process, even when threads arrive together; later calls
  // reuse the outcome.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

}  // namespace

LoopbackListener::LoopbackListener() {
  StartWinsock();
  // Not inheritable, so a child process cannot keep the port open.
  const SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  socket_ = s == INVALID_SOCKET ? kNoSocket : static_cast<TestSocket>(s);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(s, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  // The port was left at 0, which lets the system choose a free one; getsockname tells which.
  int len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ != kNoSocket) ::closesocket(Raw(socket_));
}

TestSocket LoopbackListener::Accept() {
  for (;;) {
    const SOCKET s = ::accept(Raw(socket_), nullptr, nullptr);
    if (s != INVALID_SOCKET) return static_cast<TestSocket>(s);
    // A peer that reset before it was accepted is skipped; any other error ends the wait.
    if (::WSAGetLastError() != WSAECONNRESET) return kNoSocket;
  }
}

// Winsock wakes an accept only when its socket is closed; the handle is
// then gone, so the destructor must not close it again.
void LoopbackListener::Shutdown() {
  const TestSocket s = socket_;
  socket_ = kNoSocket;
  if (s != kNoSocket) ::closesocket(Raw(s));
}

long ReceiveSome(TestSocket s, void* data, size_t n) {
  return ::recv(Raw(s), static_cast<char*>(data), static_cast<int>(n), 0);
}

bool SendEvery(TestSocket s, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take only a part: if 4 of 10 bytes went out, the next call starts at offset 4.
    const int sent = ::send(Raw(s), bytes.data() + off, static_cast<int>(bytes.size() - off), 0);
    if (sent <= 0) return false;
    off += static_cast<size_t>(sent);
  }
  return true;
}

void ShutdownBoth(TestSocket s) { ::shutdown(Raw(s), SD_BOTH); }

void CloseSocket(TestSocket s) { ::closesocket(Raw(s)); }

void SendAtOnce(TestSocket s) {
  const BOOL one = TRUE;
  ::setsockopt(Raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void ResetOnClose(TestSocket s) {
  // Lingering on with zero seconds makes closesocket drop unsent data and send a reset.
  linger lg{1, 0};
  ::setsockopt(Raw(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
}

void PauseBriefly() { ::Sleep(1); }

}  // namespace qv::test
