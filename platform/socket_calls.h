// The system's socket calls TcpClient rests on, for IPv4 streams; each system
// implements them in its own folder. Error numbers are the system's own
// (errno, or a WSA code on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tcp_client.h"

namespace qv::sock {

constexpr SocketHandle kNoSocket = -1;

/// The numbers TcpClient raises on its own account.
extern const int kCanceled;
extern const int kNotConnected;
extern const int kInvalidArgument;
extern const int kHostUnreachable;

/// Host as an IPv4 address in network order; a dotted address is taken as
/// it is, a name is looked up. False when it has none.
bool Resolve(const std::string& host, uint32_t& address);

/// A new non-blocking stream socket that no child process inherits, or
/// kNoSocket with err set.
SocketHandle OpenStream(int& err);

/// Starts connecting to address:port; 0 once connected, kPending while under
/// way, else the error.
constexpr int kPending = -1;
int BeginConnect(SocketHandle s, uint32_t address, uint16_t port);

/// An event that ends every AwaitConnect given it once it is set, or -1.
std::intptr_t OpenStopEvent();
void SetStopEvent(std::intptr_t event);
void CloseStopEvent(std::intptr_t event);

/// Waits for a connect under way to end: 0 when made, kCanceled once
/// stopEvent is set, else the error.
int AwaitConnect(SocketHandle s, std::intptr_t stopEvent);

/// Makes a connected socket's reads and writes block, and its small writes
/// leave at once.
void PrepareForTransfer(SocketHandle s);

/// send(2), recv(2), and poll(2) for input on one socket: a negative return
/// leaves the error for LastError.
long Send(SocketHandle s, const void* data, size_t n);
long Recv(SocketHandle s, void* data, size_t n);
int PollInput(SocketHandle s, int timeoutMs);

/// Ends both directions, waking a read or write blocked in another thread;
/// the socket stays valid until Close.
void ShutdownBoth(SocketHandle s);
/// Ends the sending direction: the peer reads an orderly end.
void ShutdownSend(SocketHandle s);
void Close(SocketHandle s);

/// The error the calling thread's last failed socket call left.
int LastError();
/// Whether err only says the call was interrupted and may be made again.
bool Interrupted(int err);

}  // namespace qv::sock
