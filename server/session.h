// Protocol state one connection carries between its requests.
#pragma once

#include <memory>

#include "server/release.h"

namespace qv::server {

struct Session {
  /// The release whose manifest this client was given last: its downloads
  /// are answered from it, so after a republish the client gets either the
  /// file its manifest describes or a refusal, never a different body.
  std::shared_ptr<const Release> answered;
};

}  // namespace qv::server
