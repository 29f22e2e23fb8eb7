// Command 6 and the releases of format 2: the manifest program signs each
// file's size and block root at the block size asked for, the server indexes
// every indexed file hashed at the block size its envelope signs and refuses
// an envelope its folder does not match, and only such a release answers
// command 6 or lists the block-hashes extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wire.h"
#include "raw_client.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "server/release_signing.h"
#include "server/update_server.h"
#include "server/vendor_key.h"
#include "server_fixture.h"
#include "support/release.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "upgrade/signed/signature.h"

namespace qv {
namespace {

using test::RawClient;
using test::TempDir;

using test::Noise;

constexpr size_t kMin = static_cast<size_t>(wire::kMinIndexedSize);
const std::string kBig = Noise(300000, 1);

// Taken from the bytes in memory, apart from anything the server does.
Hash256 RootOf(const std::string& content, uint32_t blockSize) {
  BlockRootHasher hasher(blockSize);
  hasher.Update(content.data(), content.size());
  return hasher.Final();
}

test::Files Layout() {
  return {{"big.bin", kBig},
          {"sub/at-min.bin", Noise(kMin, 2)},
          {"below-min.bin", Noise(kMin - 1, 3)},
          {"empty.dat", ""}};
}

class SignedRelease : public ::testing::Test {
 protected:
  SignedRelease() {
    key = server::CreateVendorKey(keys.Path() + "vendor.key", "Demo");
    test::WriteFiles(release, Layout());
  }

  std::shared_ptr<const server::Release> Publish(uint8_t format, uint32_t blockSize = 0) {
    server::PublishSettings settings;
    settings.root = release.Path();
    settings.signingFormat = format;
    settings.signedBlockSize = blockSize;
    settings.blockIndexes = false;  // as the manifest program publishes
    return server::Release::Build(settings);
  }

  SignatureEnvelope Sign(uint8_t format, uint32_t blockSize = 0) {
    const auto built = Publish(format, blockSize);
    SignatureEnvelope envelope = server::SignRelease(*built, key, 1, 4102444800);
    keys.Write("release.sig", SerializeEnvelope(envelope));
    manifest = built->Text();
    return envelope;
  }

  // The envelope changed by change and signed again with the vendor's key,
  // so that only its match with the folder decides.
  template <typename Change>
  void Tamper(SignatureEnvelope envelope, Change change) {
    change(envelope);
    SignEnvelope(envelope, manifest, key.secret);
    keys.Write("release.sig", SerializeEnvelope(envelope));
  }

  server::ServerOptions Options() {
    auto options = test::TestOptions(release.Path());
    options.publish.signatureFile = keys.Path() + "release.sig";
    options.publish.keyFile = keys.Path() + kKeyFileName;
    return options;
  }

  std::string PublishFailure() {
    try {
      server::UpdateServer s(Options());
    } catch (const server::PublishError& e) {
      return e.what();
    }
    return "<published>";
  }

  TempDir keys;
  TempDir release;
  server::VendorKey key;
  std::string manifest;
};

TEST_F(SignedRelease, FormatTwoSignsEachFilesSizeAndRootAtTheBlockSizeAsked) {
  struct Case {
    uint32_t asked;
    uint32_t big;  // the block size big.bin is signed in
  };
  // big.bin may be signed in blocks of 1 KiB and up; its default is 2 KiB.
  for (const Case& c :
       {Case{0, 2048}, Case{1024, 1024}, Case{65536, 65536}, Case{1u << 22, 1u << 22}}) {
    SCOPED_TRACE(c.asked);
    const auto built = Publish(2, c.asked);
    ASSERT_EQ(built->SigningFormat(), 2);
    EXPECT_TRUE(built->Hashes().empty());
    const auto& entries = built->Entries();
    ASSERT_EQ(built->Blocks().size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string content = test::ReadAll(entries[i].path);
      const SignedBlocks& b = built->Blocks()[i];
      const uint32_t expected = c.asked != 0 ? c.asked : DefaultSignedBlockSize(content.size());
      EXPECT_EQ(b.BlockSize, entries[i].name == "big.bin" ? c.big : expected) << entries[i].name;
      EXPECT_EQ(b.Size, content.size());
      EXPECT_EQ(b.Root, RootOf(content, b.BlockSize)) << entries[i].name;
      // The manifest program keeps no index.
      EXPECT_FALSE(entries[i].blockIndex);
    }
  }
}

// A block size below what a file's size allows is raised for that file only.
TEST(SignedBlockSizes, ABlockSizeTooSmallForAFileIsRaisedForItAlone) {
  TempDir dir;
  const std::string large = Noise((size_t{17} << 20) + 5, 4);
  test::WriteFiles(dir, {{"large.bin", large}, {"small.bin", "x"}});
  server::PublishSettings settings;
  settings.root = dir.Path();
  settings.signingFormat = 2;
  settings.signedBlockSize = 1024;
  const auto built = server::Release::Build(settings);
  ASSERT_EQ(built->Blocks().size(), 2u);
  const uint32_t floor = wire::MinAcceptedBlockSize(large.size());
  ASSERT_GT(floor, 1024u);
  EXPECT_EQ(built->Blocks()[0].BlockSize, floor);
  EXPECT_EQ(built->Blocks()[0].Root, RootOf(large, floor));
  EXPECT_EQ(built->Blocks()[1].BlockSize, 1024u);
  EXPECT_EQ(built->Blocks()[1].Root, RootOf("x", 1024));
  // A size no file may be signed in is refused before anything is read.
  for (uint32_t bad : {512u, 3000u, 1u << 23}) {
    settings.signedBlockSize = bad;
    EXPECT_THROW(server::Release::Build(settings), server::PublishError) << bad;
  }
}

TEST_F(SignedRelease, FormatOneStillSignsEachFilesBlake2b) {
  const auto built = Publish(1);
  EXPECT_TRUE(built->Blocks().empty());
  ASSERT_EQ(built->Hashes().size(), built->Entries().size());
  const SignatureEnvelope envelope = Sign(1);
  EXPECT_EQ(envelope.Format, 1);
  for (size_t i = 0; i < envelope.Hashes.size(); ++i)
    EXPECT_EQ(envelope.Hashes[i], HashBytes(test::ReadAll(built->Entries()[i].path)));
  EXPECT_EQ(PublishFailure(), "<published>");
}

// The hashed list of an indexed file gives the signed root; its plain index
// for command 5 is at the same block size with the same blocks.
TEST_F(SignedRelease, CommandSixSendsTheHashesWhoseRootIsSigned) {
  for (uint32_t asked : {0u, 1024u, 65536u}) {
    SCOPED_TRACE(asked);
    const SignatureEnvelope envelope = Sign(2, asked);
    server::UpdateServer server(Options());
    RawClient c(server.Port());
    ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);
    const auto& entries = server.Current()->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].stamp.size < wire::kMinIndexedSize) continue;
      SCOPED_TRACE(entries[i].name);
      const SignedBlocks& signed_ = envelope.Blocks[i];
      const auto hashes = c.Ask(cmdBlockHashes, entries[i].name);
      ASSERT_EQ(hashes.status, wire::kFileOk);
      const std::optional<BlockIndex> hashed = ParseBlockIndex(hashes.block);
      ASSERT_TRUE(hashed);
      EXPECT_TRUE(hashed->hashed);
      EXPECT_EQ(hashed->blockSize, signed_.BlockSize);
      EXPECT_EQ(hashed->fileSize, signed_.Size);
      EXPECT_EQ(RootOfBlockHashes(hashed->blockSize, hashed->fileSize, hashed->hashes),
                signed_.Root);
      const std::optional<BlockIndex> plain =
          ParseBlockIndex(c.Ask(cmdBlockIndex, entries[i].name).block);
      ASSERT_TRUE(plain);
      EXPECT_FALSE(plain->hashed);
      EXPECT_EQ(plain->blockSize, signed_.BlockSize);
      EXPECT_EQ(plain->blocks, hashed->blocks);
    }
  }
}

TEST_F(SignedRelease, CommandSixRefusesWhatHasNoHashes) {
  Sign(2);
  server::UpdateServer server(Options());
  RawClient c(server.Port());
  ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"below-min.bin", "no block hashes for this file"},
      {"empty.dat", "no block hashes for this file"},
      {"nope.bin", "no such file"},
      {"sub/at-min.bin", "no such file"}};
  for (const auto& [name, why] : cases) {
    const auto reply = c.Ask(cmdBlockHashes, name);
    EXPECT_EQ(reply.status, wire::kRefused) << name;
    EXPECT_EQ(reply.block, why) << name;
  }
  // The connection goes on.
  EXPECT_TRUE(c.Ask(cmdGetFile, "big.bin").block == kBig);
}

// Format 1 and unsigned releases have no hashes, and their extensions list
// is the one they always had.
TEST_F(SignedRelease, OnlyAFormatTwoReleaseListsAndAnswersBlockHashes) {
  struct Case {
    const char* label;
    uint8_t format;  // 0: unsigned
    std::vector<std::string> extensions;
  };
  const std::vector<Case> cases{{"unsigned", 0, {"ranges", "blocks"}},
                                {"format 1", 1, {"ranges", "blocks"}},
                                {"format 2", 2, {"ranges", "blocks", "block-hashes"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto options = test::TestOptions(release.Path());
    if (c.format != 0) {
      Sign(c.format);
      options = Options();
    }
    server::UpdateServer server(options);
    RawClient client(server.Port());
    ASSERT_EQ(client.Ask(cmdCheck, "").status, 0);
    const auto extensions = client.Ask(cmdExtensions, "");
    EXPECT_EQ(extensions.status, 0);
    EXPECT_EQ(wire::ParseExtensionNames(extensions.block), c.extensions);
    const auto hashes = client.Ask(cmdBlockHashes, "big.bin");
    if (c.format == 2) {
      EXPECT_EQ(hashes.status, wire::kFileOk);
    } else {
      EXPECT_EQ(hashes.status, wire::kRefused);
      EXPECT_EQ(hashes.block, "no block hashes for this file");
    }
    // Command 5 is served whatever the format.
    EXPECT_EQ(client.Ask(cmdBlockIndex, "big.bin").status, wire::kFileOk);
  }
}

// The server takes nothing of an envelope on trust: each signed fact must be
// what it finds in its folder, even under a valid signature.
TEST_F(SignedRelease, AnEnvelopeTheFolderDoesNotMatchIsRefused) {
  const SignatureEnvelope envelope = Sign(2);
  EXPECT_EQ(PublishFailure(), "<published>");
  // Bytewise, "below-min.bin" comes first, then "big.bin".
  const size_t small = 0;
  const size_t big = 1;
  ASSERT_EQ(envelope.Blocks[big].Size, kBig.size());
  struct Case {
    const char* label;
    size_t entry;
    void (*change)(SignedBlocks&);
    const char* failure;
  };
  const std::vector<Case> cases{
      {"root of an indexed file", big, [](SignedBlocks& b) { b.Root[5] ^= 1; },
       "big.bin: not the file that was signed"},
      {"root of a small file", small, [](SignedBlocks& b) { b.Root[0] ^= 1; },
       "below-min.bin: not the file that was signed"},
      {"size", big, [](SignedBlocks& b) { b.Size += 1; }, "big.bin: not the file that was signed"},
      {"another allowed block size", big, [](SignedBlocks& b) { b.BlockSize *= 2; },
       "big.bin: not the file that was signed"},
      {"a block size the file may not have", big, [](SignedBlocks& b) { b.BlockSize = 512; },
       "big.bin: signed in blocks of 512 bytes"},
      {"a block size of no power of two", small, [](SignedBlocks& b) { b.BlockSize = 3000; },
       "below-min.bin: signed in blocks of 3000 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tamper(envelope, [&](SignatureEnvelope& e) { c.change(e.Blocks[c.entry]); });
    EXPECT_NE(PublishFailure().find(c.failure), std::string::npos) << PublishFailure();
  }
  // A file rewritten with its size kept, after signing: the index's root differs.
  keys.Write("release.sig", SerializeEnvelope(envelope));
  EXPECT_EQ(PublishFailure(), "<published>");
  std::string changed = kBig;
  changed[200000] ^= 1;
  release.Write("big.bin", changed);
  EXPECT_NE(PublishFailure().find("big.bin: not the file that was signed"), std::string::npos);
}

// A republish keeps an index only when it was built as this release builds
// it: hashed exactly when signed in format 2, at the same block size.
TEST_F(SignedRelease, ARepublishKeepsAnIndexOnlyOfTheSameKind) {
  server::PublishSettings plain;
  plain.root = release.Path();
  server::PublishSettings signed2 = plain;
  signed2.signatureFile = keys.Path() + "release.sig";
  signed2.keyFile = keys.Path() + kKeyFileName;
  Sign(2);
  const auto unsignedRelease = server::Release::Build(plain);
  const auto signedRelease = server::Release::Build(signed2);
  struct Case {
    const char* label;
    const server::PublishSettings* settings;
    const server::Release* previous;
    bool kept;
  };
  const std::vector<Case> cases{{"signed after signed", &signed2, signedRelease.get(), true},
                                {"unsigned after unsigned", &plain, unsignedRelease.get(), true},
                                {"signed after unsigned", &signed2, unsignedRelease.get(), false},
                                {"unsigned after signed", &plain, signedRelease.get(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto next = server::Release::Build(*c.settings, c.previous);
    const server::IndexReply& before = c.previous->Find("big.bin")->blockIndex;
    const server::IndexReply& now = next->Find("big.bin")->blockIndex;
    ASSERT_TRUE(now);
    EXPECT_EQ(now == before, c.kept);
    EXPECT_EQ(now->hashedReply.empty(), c.settings == &plain);
  }
  // Signed again in another block size: indexed again in that one.
  Sign(2, 65536);
  const auto resized = server::Release::Build(signed2, signedRelease.get());
  EXPECT_EQ(resized->Find("big.bin")->blockIndex->blockSize, 65536u);
}

// An updater of today takes a format-2 release from this server as it is.
TEST_F(SignedRelease, AnUpdaterTakesAFormatTwoRelease) {
  Sign(2, 1024);
  server::UpdateServer server(Options());
  TempDir host;
  test::WriteFiles(host, {{"big.bin", Noise(kBig.size(), 7)}});
  host.Write(kKeyFileName, test::ReadAll(keys.Path() + kKeyFileName));
  TQuorvaneUpgrade u("127.0.0.1", server.Port(), host.Path());
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  EXPECT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
  for (const auto& [name, content] : Layout())
    EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
}

// The whole way: an updater of a signed folder asks this server for the
// hashes, checks them against the root and builds the file from its old copy,
// taking only the changed block and the hashes from the wire.
TEST_F(SignedRelease, AnUpdaterChecksEachBlockByTheHashesServed) {
  Sign(2);
  server::UpdateServer server(Options());
  TempDir host;
  std::string old = kBig;
  old[150000] ^= 1;
  test::WriteFiles(host, {{"big.bin", old}});
  host.Write(kKeyFileName, test::ReadAll(keys.Path() + kKeyFileName));
  TQuorvaneUpgrade u("127.0.0.1", server.Port(), host.Path());
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  EXPECT_TRUE(u.ServerSpeaksBlockHashes());
  ASSERT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
  for (const auto& [name, content] : Layout())
    EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
  auto hashesOf = [](size_t size) {
    return kBlockIndexHeaderSize +
           BlockCount(size, DefaultSignedBlockSize(size)) * kHashedBlockEntrySize;
  };
  const uint32_t block = DefaultSignedBlockSize(kBig.size());
  EXPECT_EQ(u.BytesReused, kBig.size() - block);
  // The changed block and the new files, each indexed one with its hashes.
  EXPECT_EQ(u.BytesReceived, block + hashesOf(kBig.size()) + kMin + hashesOf(kMin) + kMin - 1);
}

}  // namespace
}  // namespace qv
