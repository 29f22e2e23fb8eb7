// The block index reply of a listed file, built at publish so that command 5
// costs a lookup, and kept by the next release while the file's stamp stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/release_walk.h"

namespace qv::server {

/// Bytes of wire::BlockIndexReplyBytes, shared by the releases and the
/// connections that send them.
using IndexReply = std::shared_ptr<const std::string>;

/// Only files of at least wire::kMinIndexedSize have an index.
bool IsIndexed(int64_t size);

/// Reads file once and builds its index reply; returns "" then, otherwise why
/// not. A file that changed while it was read fails, so an index always
/// matches its stamp.
std::string IndexFile(const FoundFile& file, IndexReply& out);

}  // namespace qv::server
