/*
 * Fills and reads a table indexed by command byte; a later registration replaces an earlier one.
 */
#include "server/dispatcher.h"

#include "platform/format.h"

namespace qv::server {

void Dispatcher::On(uint8_t command, Handler handler) { handlers_[command] = std::move(handler); }

Reply Dispatcher::Dispatch(Session& session, uint8_t command, std::string_view text) const {
  // No range check: a uint8_t cannot pass the 256 entries.
  const Handler& handler = handlers_[command];
  if (!handler) return Reply::Close(Format("unknown command %u", command));
  return handler(session, text);
}

}  // namespace qv::server
