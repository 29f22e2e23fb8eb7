// The updater's commands: check (the manifest), get-file (a body), the
// signature, and the extensions (their list, and parts of a file).
#pragma once

#include "server/dispatcher.h"
#include "server/release_store.h"

namespace qv::server {

/// Registers every command, answered from store.
void AddUpdateCommands(Dispatcher& dispatcher, const ReleaseStore& store);

}  // namespace qv::server
