// The listening socket: IPv4 only, as the updater connects over IPv4.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "server/unique_fd.h"

namespace qv::server {

/// A non-blocking socket listening on address:port (port 0 picks a free
/// one); raises Exception with the cause when it cannot.
UniqueFd ListenOn(const std::string& address, uint16_t port);

/// The port a socket is bound to.
uint16_t LocalPort(int fd);

/// "a.b.c.d:port" of a peer, for the log.
std::string AddressText(const sockaddr_in& address);

}  // namespace qv::server
