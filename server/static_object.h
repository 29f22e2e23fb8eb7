// Putting one file of the static release tree in place. A web server may
// hand out any name in the tree at any moment, so a final name only ever
// holds a whole, durable object: each is written under a temporary name of
// its own (never one another writer may share) in its folder, synced, then
// renamed. The tree may hold anything another
// hand left there: a link is never followed, and an immutable object found
// in place is never rewritten.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_system.h"

namespace qv::server {

/// The tree being written: its top folder (ending with "/") and the file
/// system that writes it.
struct StaticTarget {
  IFileSystem& fs;
  std::string top;
};

/// Makes top and its folder rel exist as real folders. Raises PublishError
/// when rel is anything else, a link included.
void PrepareStaticFolder(const StaticTarget& target, const std::string& rel);

/// Writes a new object's bytes; raises on any failure.
using ObjectWriter = std::function<void(IOutputFile& out)>;

enum class ObjectPut { Written, Kept };

/// Puts the immutable object rel (relative to top, in a folder that
/// PrepareStaticFolder made) of size bytes in place, written by write,
/// unless a regular file of that size already holds the name: that one is
/// kept, untouched. Raises PublishError when the name holds anything else (a
/// link, a folder, a file of another size) or the object cannot be written;
/// the temporary file is then removed and the final name never holds part
/// of an object. The caller syncs the folder once its objects are in place.
ObjectPut PutStaticObject(const StaticTarget& target, const std::string& rel, uint64_t size,
                          const ObjectWriter& write);

/// Replaces the mutable file rel (the pointer) with text in one step, a
/// link at rel replaced rather than followed, and syncs its folder.
void ReplaceStaticFile(const StaticTarget& target, const std::string& rel, const std::string& text);

}  // namespace qv::server
