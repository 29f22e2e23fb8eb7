// Blocking socket writes for test peers, which must hand over every byte or see the peer gone.
#pragma once

#include <string_view>

namespace qv::test {

// Sends all of `bytes`, retrying short writes; stops quietly once the peer has gone, since a
// test peer that outlives its client has nothing left to say.
void SendAll(int fd, std::string_view bytes);

}  // namespace qv::test
