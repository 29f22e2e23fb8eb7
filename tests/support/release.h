// A release served by a scripted server, and running the worker the way the
// window does: from another thread while the main thread serves hand-overs.
#pragma once

#include <map>
#include <string>

#include "support/script_server.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::test {

/// Bytes that never repeat a block, so every block match is a true one.
std::string Noise(size_t n, uint32_t seed);

/// The lowercase MD5 of text.
std::string Md5Of(const std::string& text);
/// A manifest line for a file of this content.
std::string EntryLine(const std::string& name, const std::string& content, int attributes = 32);

/// The block index of content in blocks of blockSize, as a server builds it.
BlockIndex IndexOf(const std::string& content, uint32_t blockSize, bool hashed = false);
/// The reply to cmdBlockIndex that carries it.
std::string IndexReply(const std::string& content, uint32_t blockSize);

struct FakeRelease {
  std::string manifest;
  /// Reply bytes per requested name; a name not listed gets a refusal.
  std::map<std::string, std::string> replies;
};

/// Answers check and get-file requests from release until the client closes.
ScriptServer::Handler Serve(FakeRelease release);

/// RunAndWait on a thread of its own; the calling (main) thread carries out
/// the notifications meanwhile. The result of RunAndWait.
bool RunFromOtherThread(TQuorvaneUpgrade& upgrader);

}  // namespace qv::test
