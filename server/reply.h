// What a request is answered with, as the connection sends it: our own few
// bytes, then bytes shared by many connections, then pieces of a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/release.h"
#include "server/unique_fd.h"

namespace qv::server {

/// Part of the body file: a ranges reply sends several, in the order asked.
struct BodyPiece {
  int64_t offset = 0;
  int64_t length = 0;
  bool operator==(const BodyPiece&) const = default;
};

struct Reply {
  std::string head;
  std::shared_ptr<const Release> owner;  // keeps shared alive while it is sent
  std::string_view shared;
  UniqueFd body;
  std::vector<BodyPiece> pieces;  // sent in this order, after the head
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
