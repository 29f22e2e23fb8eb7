/*
 * Builds a signed release in memory and answers a client's requests for it over scripted
 * connections. SignedRelease turns files into a manifest and a matching envelope and signs them;
 * SignedServer copies the results into fields a test may change before or between requests. Its
 * Handler reads requests in a loop and hands them to Answer, which picks the reply by command and
 * reads those fields afresh.
 */
#include "support/signed_release.h"

#include <gtest/gtest.h>

#include <ctime>

#include "common/wire.h"
#include "support/release.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/digest/block_root.h"

namespace qv::test {

KeyPair::KeyPair() {
  EXPECT_TRUE(CryptoReady());
  const Ed25519KeyPair pair = Ed25519NewKeyPair();
  pub = pair.Public;
  sec = pair.Secret;
}

SignedBlocks SignedBlocksOf(const std::string& content, uint32_t blockSize) {
  if (blockSize == 0) blockSize = DefaultSignedBlockSize(content.size());
  BlockRootHasher hasher(blockSize);
  hasher.Update(content.data(), content.size());
  return {content.size(), blockSize, hasher.Final()};
}

// The manifest line and the hash of a file are added in the same pass, so entry i of Blocks or
// Hashes belongs to files[i]. Format 2 fills Blocks, any other format Hashes.
SignedRelease::SignedRelease(const SecretKey& key, uint8_t format, uint64_t sequence,
                             Files listed) {
  files = std::move(listed);
  manifest = "0|2.0";
  envelope.Format = format;
  for (const auto& [name, content] : files) {
    manifest += "\r\n" + EntryLine(name, content);
    if (format == 2)
      envelope.Blocks.push_back(SignedBlocksOf(content));
    else
      envelope.Hashes.push_back(HashBytes(content));
  }
  envelope.Sequence = sequence;
  envelope.Expiry = static_cast<uint64_t>(std::time(nullptr) + 3600);
  envelope.Product = "Demo";
  // Signing comes last, once the manifest and the envelope's other fields are final.
  SignEnvelope(envelope, manifest, key);
}

SignedServer::SignedServer(const SignedRelease& release)
    : manifest(release.manifest),
      envelope(SerializeEnvelope(release.envelope)),
      bodies(release.files.begin(), release.files.end()) {}

// The handler captures this, so the SignedServer must outlive the script server that runs it.
ScriptServer::Handler SignedServer::Handler() {
  return [this](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    while (conn.ReadRequest(cmd, text)) Answer(conn, cmd, text);
  };
}

std::string SignedServer::IndexReplyOf(const std::string& name, bool hashed) const {
  // For a hashed index a fixed reply wins over a replacement body, and that over the file itself;
  // a plain index ignores both.
  if (hashed && !hashedIndexReply.empty()) return hashedIndexReply;
  const auto other = hashedIndexOf.find(name);
  const std::string& body =
      hashed && other != hashedIndexOf.end() ? other->second : bodies.at(name);
  if (body.size() < static_cast<size_t>(wire::kMinIndexedSize))
    return FailureReply(2, "no block index for this file");
  // The size comes from the served file even when a replacement is indexed, so a replacement of
  // another length keeps the file's block size.
  const uint32_t blockSize =
      indexBlockSize != 0 ? indexBlockSize : wire::IndexBlockSize(bodies.at(name).size());
  return wire::BlockIndexReplyBytes(SerializeBlockIndex(IndexOf(body, blockSize, hashed)));
}

void SignedServer::Answer(ScriptConn& conn, uint8_t cmd, const std::string& text) {
  if (cmd == cmdCheck) conn.Send(CheckReply(0, manifest));
  if (cmd == cmdSignature) conn.Send(BlockReply(0, envelope));
  if (cmd == cmdGetFile) conn.Send(FileReply(bodies.at(text)));
  if (cmd == cmdExtensions) {
    std::vector<std::string_view> names;
    if (ranges) names.push_back(wire::kRangeExtension);
    if (blocks) names.push_back(wire::kBlockExtension);
    if (blockHashes) names.push_back(wire::kBlockHashExtension);
    conn.Send(wire::ExtensionsReplyBytes(names));
  }
  if (cmd == cmdGetRanges) {
    const auto request = wire::ParseRangesRequest(text);
    const std::string& body = bodies.at(std::string(request->name));
    std::string bytes;
    for (const wire::ByteRange& r : request->ranges) bytes += body.substr(r.offset, r.length);
    // Runs before the head is built, so the head gives the length of the changed bytes. The count
    // is 1 for the first ranges reply.
    if (tamperRanges) tamperRanges(bytes, request->ranges, ++rangesReplies_);
    conn.Send(wire::RangesReplyHead(body.size(), bytes.size()) + bytes);
  }
  if (cmd == cmdBlockIndex) conn.Send(IndexReplyOf(text, false));
  if (cmd == cmdBlockHashes) conn.Send(IndexReplyOf(text, true));
}

std::string RangesFrame(uint64_t offset, uint64_t length, const std::string& name) {
  return RangesFrame(std::vector<wire::ByteRange>{{offset, length}}, name);
}

std::string RangesFrame(const std::vector<wire::ByteRange>& ranges, const std::string& name) {
  return RequestFrame(cmdGetRanges, wire::RangesRequestText(ranges, name));
}

}  // namespace qv::test
