// The updater's two commands: check (the manifest) and get-file (a body).
#pragma once

#include "server/dispatcher.h"
#include "server/release_store.h"

namespace qv::server {

/// Registers check and get-file, answered from store.
void AddUpdateCommands(Dispatcher& dispatcher, const ReleaseStore& store);

}  // namespace qv::server
