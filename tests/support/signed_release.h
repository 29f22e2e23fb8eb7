// A vendor's signed release for tests: a key pair, the files, the manifest
// and the envelope of either format, and a scripted server that serves it
// with the extensions a test turns on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/wire.h"
#include "support/script_server.h"
#include "upgrade/signed/signature.h"

namespace qv::test {

/// A fresh Ed25519 key pair.
struct KeyPair {
  PublicKey pub{};
  SecretKey sec{};
  KeyPair();
};

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

/// The size and root a format-2 release signs for content, in blocks of
/// blockSize (0: the default for its size).
SignedBlocks SignedBlocksOf(const std::string& content, uint32_t blockSize = 0);

/// Files, manifest and signed envelope of format 1 or 2, product "Demo".
struct SignedRelease {
  Files files;
  std::string manifest;
  SignatureEnvelope envelope;

  SignedRelease(const SecretKey& key, uint8_t format, uint64_t sequence, Files listed);
};

/// Serves a signed release: the check, the envelope, the probe, whole
/// files, ranges, block indexes and hashed block indexes, as turned on.
struct SignedServer {
  std::string manifest;
  std::string envelope;
  std::map<std::string, std::string> bodies;  // what is served, by name
  bool ranges = false;
  bool blocks = false;
  bool blockHashes = false;
  /// The block size of the indexes; 0: the server's for the file's size.
  uint32_t indexBlockSize = 0;
  /// What a hashed index describes, by name; the body unless set.
  std::map<std::string, std::string> hashedIndexOf;
  /// The reply to every hashed index request, when set.
  std::string hashedIndexReply;
  /// Changes each ranges reply's body bytes before they go out; the
  /// request's ranges and their count so far are given.
  std::function<void(std::string& bytes, const std::vector<wire::ByteRange>& ranges, int count)>
      tamperRanges;

  explicit SignedServer(const SignedRelease& release);
  ScriptServer::Handler Handler();

 private:
  void Answer(ScriptConn& conn, uint8_t cmd, const std::string& text);
  std::string IndexReplyOf(const std::string& name, bool hashed) const;
  int rangesReplies_ = 0;
};

/// The frame of a ranges request for one range.
std::string RangesFrame(uint64_t offset, uint64_t length, const std::string& name);
/// The frame of a ranges request for several.
std::string RangesFrame(const std::vector<wire::ByteRange>& ranges, const std::string& name);

}  // namespace qv::test
