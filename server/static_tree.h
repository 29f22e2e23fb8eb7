// A signed release published as a static tree (common/wire.h) that any web
// server can serve: every listed file as a blob named by its signed root,
// the hashed index of each indexed file beside it, the release object, and
// last the pointer to it.
#pragma once

#include <cstddef>
#include <string>

#include "common/wire.h"
#include "platform/file_system.h"
#include "server/release.h"

namespace qv::server {

struct StaticPublished {
  std::string releaseHex;  // the name of the release object the pointer names
  size_t written = 0;      // objects written by this publish
  size_t kept = 0;         // objects already in place, left untouched
};

/// Publishes release (taken for format 2 with its hashed indexes kept) with
/// its serialized envelope into the folder out. Objects first, each folder
/// synced, then the release object, then the pointer: a reader of the tree
/// meanwhile sees the old release whole or the new one whole. Earlier
/// releases' objects stay. The tree is locked for the whole publish (the
/// kernel's lock on out itself): a second publish meanwhile fails. Raises
/// PublishError; the pointer then still names the release it named before.
/// A release object of more than maxObjectSize bytes, which no updater
/// reads, is refused before anything is written.
StaticPublished PublishStaticTree(IFileSystem& fs, const Release& release,
                                  const std::string& envelope, const std::string& out,
                                  size_t maxObjectSize = wire::kMaxStaticReleaseSize);

}  // namespace qv::server
