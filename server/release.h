// A published release folder: its manifest, the check reply built from it
// once, and the lookup of requested names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/name_encoding.h"
#include "server/release_entry.h"
#include "upgrade/release/signed_blocks.h"

namespace qv::server {

struct PublishSettings {
  std::string root;
  int mode = 0;
  std::string version;
  unsigned threads = 0;  // for hashing; 0 is one per core
  /// Also take what a signature envelope of this format lists of every
  /// file, for signing: 1, its BLAKE2b-256; 2, its block root; 0, nothing.
  uint8_t signingFormat = 0;
  /// Format 2: the block size every file is signed in, raised for a file to
  /// the smallest it may be signed in (SignableBlockSize); 0: per file
  /// DefaultSignedBlockSize, the block size the server indexes it in.
  uint32_t signedBlockSize = 0;
  /// A signed release: the envelope the server answers command 2 with. It
  /// must match this folder; its signature is checked with keyFile, or with
  /// the UpgradeKey.pub the release itself lists when keyFile is empty. One
  /// of format 2 has every indexed file indexed hashed, at the block size it
  /// signs, for command 6.
  std::string signatureFile;
  std::string keyFile;
  /// List files of 2 GiB and more. An updater that speaks only get-file
  /// fails its whole check on such a size; only range-asking ones read it.
  bool largeFiles = false;
  /// Build the block index of every file of at least wire::kMinIndexedSize,
  /// for command 5; only a server sends them.
  bool blockIndexes = true;
  /// The bytes every name is listed, signed and asked for in; the files
  /// are found by that name only through the release's own entries.
  NameEncoding nameEncoding = NameEncoding::Utf8;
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
  /// The envelope format taken for (see PublishSettings::signingFormat).
  uint8_t SigningFormat() const { return signingFormat_; }
  /// Format 1: BLAKE2b-256 of each entry's file (hexadecimal).
  const std::vector<std::string>& Hashes() const { return hashes_; }
  /// Format 2: each entry's size, block size and block root.
  const std::vector<SignedBlocks>& Blocks() const { return blocks_; }
  /// The reply to command 2 (status, length, envelope); "" when unsigned.
  const std::string& SignatureReply() const { return signatureReply_; }
  /// The entry listed under exactly this name, or null.
  const ReleaseEntry* Find(std::string_view name) const;

 private:
  std::vector<ReleaseEntry> entries_;
  std::string text_;
  std::string checkReply_;
  uint8_t signingFormat_ = 0;
  std::vector<std::string> hashes_;
  std::vector<SignedBlocks> blocks_;
  std::string signatureReply_;
};

}  // namespace qv::server
