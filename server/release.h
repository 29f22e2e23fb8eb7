// A published release folder: its manifest, the check reply built from it
// once, and the lookup of requested names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/release_entry.h"

namespace qv::server {

struct PublishSettings {
  std::string root;
  int mode = 0;
  std::string version;
  unsigned threads = 0;  // for hashing; 0 is one per core
  /// Also take every file's BLAKE2b-256, as a signature envelope lists them.
  bool hashForSigning = false;
  /// A signed release: the envelope the server answers command 2 with. It
  /// must match this folder; its signature is checked with keyFile, or with
  /// the UpgradeKey.pub the release itself lists when keyFile is empty.
  std::string signatureFile;
  std::string keyFile;
  /// List files of 2 GiB and more. An updater that speaks only get-file
  /// fails its whole check on such a size; only range-asking ones read it.
  bool largeFiles = false;
  /// Build the block index of every file of at least wire::kMinIndexedSize,
  /// for command 5; only a server sends them.
  bool blockIndexes = true;
};

class Release {
 public:
  /// Walks, hashes and lists settings.root; raises PublishError naming the
  /// first thing the manifest cannot carry. A file listed in previous with
  /// the same path and stamp keeps its block index instead of being read
  /// for it again.
  static std::shared_ptr<const Release> Build(const PublishSettings& settings,
                                              const Release* previous = nullptr);

  /// The manifest, byte for byte what the manifest program prints.
  const std::string& Text() const { return text_; }
  /// The whole check reply, shared by every connection that asks.
  const std::string& CheckReply() const { return checkReply_; }
  /// Entries sorted bytewise by name.
  const std::vector<ReleaseEntry>& Entries() const { return entries_; }
  /// BLAKE2b-256 of each entry's file (hexadecimal), when asked for.
  const std::vector<std::string>& Hashes() const { return hashes_; }
  /// The reply to command 2 (status, length, envelope); "" when unsigned.
  const std::string& SignatureReply() const { return signatureReply_; }
  /// The entry listed under exactly this name, or null.
  const ReleaseEntry* Find(std::string_view name) const;

 private:
  std::vector<ReleaseEntry> entries_;
  std::string text_;
  std::string checkReply_;
  std::vector<std::string> hashes_;
  std::string signatureReply_;
};

}  // namespace qv::server
