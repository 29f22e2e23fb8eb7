// Blocking socket writes for test peers, which must hand over every byte or see the peer gone.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::test {

// Sends all of `bytes`, retrying short writes; stops quietly once the peer has gone, since a
// test peer that outlives its client has nothing left to say.
void SendAll(int fd, std::string_view bytes);

// A loopback port nobody listens on right now, for a program (nginx) that
// cannot report one it picked; another may take it before the program binds.
uint16_t FreePort();

// Connects fd to port on loopback; false when nobody answers there.
bool ConnectLoopback(int fd, uint16_t port);

}  // namespace qv::test
