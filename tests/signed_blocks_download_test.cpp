// A signed folder of format 2 against a server that gives each file's block
// hashes: every block checked on its own as it arrives, from a part or from
// an old copy, a bad block asked for once more, and what happens when the
// list cannot be trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "common/wire.h"
#include "support/release.h"
#include "support/signed_release.h"
#include "support/temp_dir.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/digest/verified_blocks.h"

namespace qv {
namespace {

using test::KeyPair;
using test::Noise;
using test::RangesFrame;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptServer;
using test::SignedRelease;
using test::SignedServer;

constexpr const char* kName = "sub\\b.dat";
constexpr size_t kSize = 200000;
const uint32_t kBlock = DefaultSignedBlockSize(kSize);

std::string Flip(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x20);
  return s;
}

// Flips one byte of block in a ranges reply's bytes, when the reply carries it.
void FlipBlockIn(std::string& bytes, const std::vector<wire::ByteRange>& ranges, uint64_t block) {
  uint64_t at = 0;
  for (const wire::ByteRange& r : ranges) {
    const uint64_t target = block * kBlock + 7;
    if (target >= r.offset && target < r.offset + r.length) {
      bytes[at + target - r.offset] ^= 0x20;
      return;
    }
    at += r.length;
  }
}

std::string HashedIndexBytes(const std::string& content, uint32_t blockSize) {
  return SerializeBlockIndex(test::IndexOf(content, blockSize, true));
}

class SignedBlocksDownload : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write(kKeyFileName, FormatTrustAnchor({"Demo", {vendor.pub}})); }

  std::unique_ptr<SignedServer> Serving(uint8_t format = 2) {
    auto s = std::make_unique<SignedServer>(SignedRelease(vendor.sec, format, 3, {{kName, body}}));
    s->ranges = s->blocks = s->blockHashes = true;
    return s;
  }
  // Checks against s and runs; the run's result.
  bool Run(SignedServer& s) {
    server = std::make_unique<ScriptServer>(s.Handler());
    u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server->Port(), dir.Path());
    u->ReadTimeout = 30;
    EXPECT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    EXPECT_EQ(u->PendingCount, 1);
    return RunFromOtherThread(*u);
  }
  // What was asked for after the check, the envelope and the probe.
  std::string Asked() const {
    const std::string head = RequestFrame(cmdCheck, "") + RequestFrame(cmdSignature, "") +
                             RequestFrame(cmdExtensions, "");
    const std::string all = server->Received();
    EXPECT_EQ(all.substr(0, head.size()), head);
    return all.substr(std::min(head.size(), all.size()));
  }
  std::string Path(const std::string& name) const { return dir.Path() + name; }
  std::string Target() const { return Path("sub/b.dat"); }
  std::string Part() const { return Target() + kPartSuffix; }
  uint64_t HashedIndexSize() const { return HashedIndexBytes(body, kBlock).size(); }

  test::TempDir dir;
  KeyPair vendor;
  const std::string body = Noise(kSize, 7);
  std::unique_ptr<ScriptServer> server;
  std::unique_ptr<TQuorvaneUpgrade> u;
};

const std::string kHashes = RequestFrame(cmdBlockHashes, kName);

std::string BlockFrame(uint64_t block) { return RangesFrame(block * kBlock, kBlock, kName); }

// A new file whose blocks each arrive checked, with the list the server
// gives judged against the signed root first.
TEST_F(SignedBlocksDownload, EachBlockIsCheckedAndABadOneAskedForOnce) {
  const std::string whole = RangesFrame(0, kSize, kName);
  const struct Case {
    const char* name;
    std::function<void(SignedServer&)> serve;
    bool lands;
    std::string asked;
    uint64_t received;  // body and index bytes
  } cases[] = {
      {"honest", [](SignedServer&) {}, true, kHashes + whole, kSize + HashedIndexSize()},
      {"a block flipped once",
       [](SignedServer& s) {
         s.tamperRanges = [](std::string& b, const auto& r, int n) {
           if (n == 1) FlipBlockIn(b, r, 40);
         };
       },
       true, kHashes + whole + BlockFrame(40), kSize + HashedIndexSize() + kBlock},
      {"two blocks flipped once",
       [](SignedServer& s) {
         s.tamperRanges = [](std::string& b, const auto& r, int n) {
           if (n > 1) return;
           FlipBlockIn(b, r, 3);
           FlipBlockIn(b, r, 4);
           FlipBlockIn(b, r, 90);
         };
       },
       true,
       kHashes + whole + RangesFrame({{3 * kBlock, 2 * kBlock}, {90 * kBlock, kBlock}}, kName),
       kSize + HashedIndexSize() + 3 * kBlock},
      {"a block flipped every time",
       [](SignedServer& s) {
         s.tamperRanges = [](std::string& b, const auto& r, int) { FlipBlockIn(b, r, 40); };
       },
       false, kHashes + whole + BlockFrame(40), kSize + HashedIndexSize() + kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("sub/b.dat", "old b");
    auto s = Serving();
    c.serve(*s);
    EXPECT_EQ(Run(*s), c.lands) << u->ErrorText;
    EXPECT_TRUE(ReadAll(Target()) == (c.lands ? body : "old b"));
    if (!c.lands) {
      EXPECT_EQ(u->ErrorText, "文件" + Target() + "校验失败!");
    }
    EXPECT_FALSE(std::filesystem::exists(Part()));
    EXPECT_EQ(Asked(), c.asked);
    EXPECT_EQ(u->BytesReceived, c.received);
  }
}

// A list that does not give the signed root is no list: the body is then
// judged by the root taken as it arrives, as from a server without lists.
TEST_F(SignedBlocksDownload, AListThatFailsTheRootIsNotUsed) {
  const std::string whole = RangesFrame(0, kSize, kName);
  const struct Case {
    const char* name;
    std::function<void(SignedServer&)> serve;
  } cases[] = {
      {"the list of other bytes", [&](SignedServer& s) { s.hashedIndexOf[kName] = Flip(body, 9); }},
      {"a list one byte short", [&](SignedServer& s) { s.hashedIndexOf[kName] = body.substr(1); }},
      {"a list one block longer",
       [&](SignedServer& s) { s.hashedIndexOf[kName] = body + std::string(kBlock, 'x'); }},
      {"a block size not signed", [](SignedServer& s) { s.indexBlockSize = kBlock * 2; }},
      {"no list", [](SignedServer& s) { s.blockHashes = false; }},
  };
  for (const Case& c : cases) {
    for (const bool flipped : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (flipped ? ", a block flipped" : ""));
      dir.Write("sub/b.dat", "old b");
      auto s = Serving();
      c.serve(*s);
      if (flipped)
        s->tamperRanges = [](std::string& b, const auto& r, int) { FlipBlockIn(b, r, 40); };
      EXPECT_EQ(Run(*s), !flipped) << u->ErrorText;
      EXPECT_TRUE(ReadAll(Target()) == (flipped ? "old b" : body));
      // The old copy is offered to the plain index; nothing is asked for
      // again: without a list no block can be told bad.
      EXPECT_EQ(Asked(),
                (s->blockHashes ? kHashes : "") + RequestFrame(cmdBlockIndex, kName) + whole);
    }
  }
}

// What a cut download left is trusted block by block: a damaged block in its
// middle costs that block, not the file.
TEST_F(SignedBlocksDownload, APartIsTrustedUpToItsVerifiedBlocks) {
  const size_t have = 100 * kBlock / 2 + 333;  // ends inside a block
  dir.Write("sub/b.dat", "old b");
  dir.Write("sub/b.dat" + std::string(kPartSuffix), Flip(body.substr(0, have), 20 * kBlock + 5));
  auto s = Serving();
  ASSERT_TRUE(Run(*s)) << u->ErrorText;
  EXPECT_TRUE(ReadAll(Target()) == body);
  EXPECT_EQ(Asked(), kHashes + RangesFrame(have, kSize - have, kName) + BlockFrame(20));
  EXPECT_EQ(u->BytesReceived, HashedIndexSize() + (kSize - have) + kBlock);
  EXPECT_EQ(u->BytesReused, have - kBlock);  // the damaged block came again
}

// An old copy: the new file is built from its blocks and the missing ranges,
// each block checked by its whole hash as it is written.
TEST_F(SignedBlocksDownload, ABuiltFileIsCheckedBlockByBlock) {
  std::string old = body;
  old.replace(60 * kBlock + 10, 100, std::string(100, 'z'));  // block 60 differs
  const std::string changedBlock = RangesFrame(60 * kBlock, kBlock, kName);
  const struct Case {
    const char* name;
    std::function<void(SignedServer&)> serve;
    bool lands;
    std::string asked;
    uint64_t again;  // bytes asked for once more
  } cases[] = {
      {"honest", [](SignedServer&) {}, true, kHashes + changedBlock, 0},
      // Weak sums are not signed: one that lies only costs its block.
      {"lying weak sums",
       [&](SignedServer& s) {
         BlockIndex index = test::IndexOf(body, kBlock, true);
         std::swap(index.blocks[10].weak, index.blocks[11].weak);
         s.hashedIndexReply = wire::BlockIndexReplyBytes(SerializeBlockIndex(index));
       },
       true, kHashes + RangesFrame({{10 * kBlock, 2 * kBlock}, {60 * kBlock, kBlock}}, kName), 0},
      // A weak sum that names the old copy's block where the new one differs:
      // taken on it alone, caught as it is copied, asked for once.
      {"a weak sum that lies about a changed block",
       [&](SignedServer& s) {
         BlockIndex index = test::IndexOf(body, kBlock, true);
         index.blocks[60].weak = test::IndexOf(old, kBlock).blocks[60].weak;
         s.hashedIndexReply = wire::BlockIndexReplyBytes(SerializeBlockIndex(index));
       },
       true, kHashes + changedBlock, kBlock},
      {"the range flipped once",
       [](SignedServer& s) {
         s.tamperRanges = [](std::string& b, const auto& r, int n) {
           if (n == 1) FlipBlockIn(b, r, 60);
         };
       },
       true, kHashes + changedBlock + changedBlock, kBlock},
      {"the range flipped every time",
       [](SignedServer& s) {
         s.tamperRanges = [](std::string& b, const auto& r, int) { FlipBlockIn(b, r, 60); };
       },
       false, kHashes + changedBlock + changedBlock, kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("sub/b.dat", old);
    auto s = Serving();
    c.serve(*s);
    EXPECT_EQ(Run(*s), c.lands) << u->ErrorText;
    EXPECT_TRUE(ReadAll(Target()) == (c.lands ? body : old));
    EXPECT_EQ(Asked(), c.asked);
    EXPECT_FALSE(std::filesystem::exists(Target() + kTempSuffix));
    if (c.lands) {
      EXPECT_EQ(u->BytesReused + u->BytesReceived, HashedIndexSize() + kSize + c.again);
    }
  }
}

// A format-1 release has no roots: a server that offers lists is never asked
// for one, and the folder updates as before.
TEST_F(SignedBlocksDownload, AFormat1ReleaseNeverAsksForAList) {
  dir.Write("sub/b.dat", "old b");
  auto s = Serving(1);
  ASSERT_TRUE(Run(*s)) << u->ErrorText;
  EXPECT_TRUE(ReadAll(Target()) == body);
  EXPECT_EQ(Asked(), RequestFrame(cmdBlockIndex, kName) + RangesFrame(0, kSize, kName));
}

// The list check itself: size, block size, count and root must all agree.
TEST(GivesSignedRoot, EveryFieldCounts) {
  const std::string content = Noise(kSize, 3);
  const SignedBlocks root = test::SignedBlocksOf(content);
  const BlockIndex index = test::IndexOf(content, root.BlockSize, true);
  const BlockHashList good{index.blockSize, index.fileSize, index.hashes};
  EXPECT_TRUE(GivesSignedRoot(good, root));
  BlockHashList shortList = good;
  shortList.Hashes.pop_back();
  BlockHashList longList = good;
  longList.Hashes.push_back({});
  BlockHashList swapped = good;
  std::swap(swapped.Hashes[1], swapped.Hashes[2]);
  BlockHashList otherSize = good;
  otherSize.FileSize += 1;
  SignedBlocks unsignable = root;
  unsignable.BlockSize = 512;
  for (const auto& [list, signedRoot] :
       {std::pair{shortList, root}, std::pair{longList, root}, std::pair{swapped, root},
        std::pair{otherSize, root}, std::pair{good, unsignable}})
    EXPECT_FALSE(GivesSignedRoot(list, signedRoot));
}

}  // namespace
}  // namespace qv
