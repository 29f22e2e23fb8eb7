// Request dispatch by command byte: each command is one handler, so a new
// command is one more registration.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "server/reply.h"
#include "server/session.h"

namespace qv::server {

class Dispatcher {
 public:
  using Handler = std::function<Reply(Session&, std::string_view text)>;

  void On(uint8_t command, Handler handler);
  /// The handler's reply; a command nobody handles ends the connection,
  /// since its reply layout is unknown here.
  Reply Dispatch(Session& session, uint8_t command, std::string_view text) const;

 private:
  std::array<Handler, 256> handlers_;
};

}  // namespace qv::server
