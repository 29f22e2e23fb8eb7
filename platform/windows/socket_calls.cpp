#include "platform/socket_calls.h"

// winsock2.h first: windows.h would bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <climits>

#include "platform/windows/wide.h"

namespace qv::sock {
namespace {

// Once for the whole process, whichever thread gets here first; the library
// stays loaded until the process ends, as sockets may live that long.
bool Started() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Sys(SocketHandle s) { return static_cast<SOCKET>(s); }

int Clamp(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

}  // namespace

const int kCanceled = WSA_OPERATION_ABORTED;
const int kNotConnected = WSAENOTCONN;
const int kInvalidArgument = WSAEINVAL;
const int kHostUnreachable = WSAEHOSTUNREACH;

bool Resolve(const std::string& host, uint32_t& address) {
  if (!Started()) return false;
  in_addr addr{};
  if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    if (::GetAddrInfoW(win::Wide(host).c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
      return false;
    addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    ::FreeAddrInfoW(list);
  }
  address = addr.s_addr;
  return true;
}

SocketHandle OpenStream(int& err) {
  if (!Started()) {
    err = WSANOTINITIALISED;
    return kNoSocket;
  }
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    err = ::WSAGetLastError();
    return kNoSocket;
  }
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    err = ::WSAGetLastError();
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(s);
}

int BeginConnect(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(port);
  sa.sin_addr.s_addr = address;
  if (::connect(Sys(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
  const int err = ::WSAGetLastError();
  return err == WSAEWOULDBLOCK ? kPending : err;
}

std::intptr_t OpenStopEvent() {
  // Manual reset: once stopped, every later wait ends at once too.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event == nullptr ? -1 : reinterpret_cast<std::intptr_t>(event);
}

void SetStopEvent(std::intptr_t event) { ::SetEvent(reinterpret_cast<HANDLE>(event)); }

void CloseStopEvent(std::intptr_t event) { ::CloseHandle(reinterpret_cast<HANDLE>(event)); }

// The outcome of the connect comes as an event waited for together with the
// stop event: the wait ends the moment either is set, with no polling, and
// a refused connect is reported (WSAPoll missed that before Windows 10 2004).
int AwaitConnect(SocketHandle s, std::intptr_t stopEvent) {
  const WSAEVENT connected = ::WSACreateEvent();
  if (connected == WSA_INVALID_EVENT) return ::WSAGetLastError();
  int err = 0;
  if (::WSAEventSelect(Sys(s), connected, FD_CONNECT) != 0) {
    err = ::WSAGetLastError();
  } else {
    const HANDLE waits[2] = {connected, reinterpret_cast<HANDLE>(stopEvent)};
    const DWORD count = stopEvent == -1 ? 1 : 2;
    const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    WSANETWORKEVENTS events{};
    if (woke == WAIT_OBJECT_0 + 1) {
      err = kCanceled;
    } else if (woke != WAIT_OBJECT_0) {
      err = static_cast<int>(::GetLastError());
    } else if (::WSAEnumNetworkEvents(Sys(s), connected, &events) != 0) {
      err = ::WSAGetLastError();
    } else if ((events.lNetworkEvents & FD_CONNECT) != 0) {
      err = events.iErrorCode[FD_CONNECT_BIT];
    }
    // The socket must leave event mode before it can block again.
    ::WSAEventSelect(Sys(s), nullptr, 0);
  }
  ::WSACloseEvent(connected);
  return err;
}

void PrepareForTransfer(SocketHandle s) {
  u_long nonBlocking = 0;
  ::ioctlsocket(Sys(s), FIONBIO, &nonBlocking);
  const BOOL one = TRUE;
  ::setsockopt(Sys(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

long Send(SocketHandle s, const void* data, size_t n) {
  return ::send(Sys(s), static_cast<const char*>(data), Clamp(n), 0);
}

long Recv(SocketHandle s, void* data, size_t n) {
  return ::recv(Sys(s), static_cast<char*>(data), Clamp(n), 0);
}

int PollInput(SocketHandle s, int timeoutMs) {
  WSAPOLLFD pfd{};
  pfd.fd = Sys(s);
  pfd.events = POLLRDNORM;
  return ::WSAPoll(&pfd, 1, timeoutMs);
}

void ShutdownBoth(SocketHandle s) {
  ::shutdown(Sys(s), SD_BOTH);
  // A shutdown alone does not end a receive already waiting on Windows:
  // cancel what any thread has pending on the socket, as a close would.
  ::CancelIoEx(reinterpret_cast<HANDLE>(Sys(s)), nullptr);
}

void ShutdownSend(SocketHandle s) { ::shutdown(Sys(s), SD_SEND); }

void Close(SocketHandle s) { ::closesocket(Sys(s)); }

int LastError() { return ::WSAGetLastError(); }

bool Interrupted(int err) { return err == WSAEINTR; }

}  // namespace qv::sock
