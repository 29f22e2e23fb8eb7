// What a request is answered with, as the connection sends it: our own few
// bytes, then bytes shared by many connections, then a file body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/release.h"
#include "server/unique_fd.h"

namespace qv::server {

struct Reply {
  std::string head;
  std::shared_ptr<const Release> owner;  // keeps shared alive while it is sent
  std::string_view shared;
  UniqueFd body;  // sent from its start, bodySize bytes
  int64_t bodySize = 0;
  /// When set, nothing is sent and the connection ends for this reason.
  std::string closeReason;
  /// A refusal worth a log line.
  std::string note;

  static Reply Close(std::string reason) {
    Reply r;
    r.closeReason = std::move(reason);
    return r;
  }
};

}  // namespace qv::server
