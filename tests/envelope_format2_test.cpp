// Envelopes of format 2: each listed file signed by its size and the root of
// its blocks. Their exact bytes, what a signature covers, the release hash,
// and a signed folder checked and updated against a scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>

#include "common/wire.h"
#include "support/memory_output_file.h"
#include "support/release.h"
#include "support/signed_release.h"
#include "support/temp_dir.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/delta/block_assembly.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/digest/file_digest.h"
#include "upgrade/signed/sequence_file.h"
#include "upgrade/signed/signature.h"

namespace qv {
namespace {

using test::Files;
using test::KeyPair;
using test::MemoryOutputFile;
using test::Noise;
using test::RangesFrame;
using Release = test::SignedRelease;
using Server = test::SignedServer;

using test::EntryLine;
using test::FailureReply;
using test::FileReply;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptConn;
using test::ScriptServer;

std::string Hex(const Hash256& h) { return ToHex(h.data(), h.size()); }

// Flipping the lowest bit always changes the byte, so the result differs from the input in exactly
// one place and keeps its length. The string is taken by value, so the caller's copy is untouched;
// at must be below the size.
std::string Flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 1);
  return s;
}

// Feeds the whole content in a single Update, which gives the tests a reference root to hold
// against digests taken in chunks or from a file.
Hash256 RootOf(const std::string& content, uint32_t blockSize) {
  BlockRootHasher hasher(blockSize);
  hasher.Update(content.data(), content.size());
  return hasher.Final();
}

SignedBlocks BlocksOf(const std::string& content) { return test::SignedBlocksOf(content); }

// The sequence has eight different bytes, so a swapped byte order would show. The signature is
// filler: these envelopes are serialised and parsed here, never verified.
SignatureEnvelope SampleEnvelope() {
  SignatureEnvelope e;
  e.Format = 2;
  e.Sequence = 0x0102030405060708ull;
  e.Expiry = 99;
  e.Product = "产品";
  e.Blocks = {BlocksOf("x"), BlocksOf(std::string(70000, 'y'))};
  e.Sig.fill(7);
  return e;
}

TEST(EnvelopeFormat2, ParsesExactlyWhatItSerialises) {
  const SignatureEnvelope e = SampleEnvelope();
  const std::string bytes = SerializeEnvelope(e);
  // Format, sequence, expiry, product, count, two entries, signature.
  ASSERT_EQ(bytes.size(), 1 + 8 + 8 + 2 + e.Product.size() + 4 + 2 * 44 + 64);
  EXPECT_EQ(bytes[0], '\x02');
  // The fixed fields before the product take 19 bytes and the count after it 4, which makes 23
  // plus the product. Skipping the first 44-byte entry lands on the size of the second, and an
  // entry is 8 bytes of size, 4 of block size and 32 of root.
  EXPECT_EQ(wire::ReadBE64(bytes.data() + 23 + e.Product.size() + 44), 70000u);
  SignatureEnvelope back;
  // A leftover format 1 hash is planted so that the later check on Hashes shows that parsing
  // clears what the target held before.
  back.Hashes = {HashBytes("left from before")};
  ASSERT_TRUE(ParseEnvelope(bytes, back));
  EXPECT_EQ(back.Format, 2);
  EXPECT_EQ(back.Sequence, e.Sequence);
  EXPECT_EQ(back.Expiry, e.Expiry);
  EXPECT_EQ(back.Product, e.Product);
  EXPECT_EQ(back.Blocks, e.Blocks);
  EXPECT_TRUE(back.Hashes.empty());
  EXPECT_EQ(back.Sig, e.Sig);
  EXPECT_EQ(SerializeEnvelope(back), bytes);
  EXPECT_LE(bytes.size(), MaxEnvelopeSize(2));
  // Every proper prefix must be refused, the empty one included, and so must a single byte after
  // the signature: the envelope has to fill its bytes exactly.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(ParseEnvelope(bytes.substr(0, cut), back)) << cut;
  EXPECT_FALSE(ParseEnvelope(bytes + '\0', back));
}

TEST(EnvelopeFormat2, RefusesOtherFormatsAndCountsBeyondTheBytes) {
  const SignatureEnvelope e = SampleEnvelope();
  const std::string bytes = SerializeEnvelope(e);
  // The count is big-endian and follows 1 + 8 + 8 + 2 bytes and the product, so countAt is its
  // highest byte and countAt + 3 its lowest.
  const size_t countAt = 19 + e.Product.size();
  struct Case {
    const char* label;
    size_t at;
    char byte;
  };
  // The true count is 2. A first byte of 0x7f claims 0x7f000002 entries, a last byte of 3 claims
  // 44 bytes more than there are, and a last byte of 1 leaves 44 bytes over at the end.
  for (const Case& c :
       {Case{"format 0", 0, '\0'}, Case{"format 3", 0, '\x03'}, Case{"huge count", countAt, '\x7f'},
        Case{"one more", countAt + 3, '\x03'}, Case{"one fewer", countAt + 3, '\x01'}}) {
    std::string changed = bytes;
    changed[c.at] = c.byte;
    SignatureEnvelope back;
    EXPECT_FALSE(ParseEnvelope(changed, back)) << c.label;
  }
  // The entries of one format are not read as the other's.
  std::string asFormat1 = bytes;
  // A format 1 entry is a bare hash with no size or block size, so reading the same count that way
  // cannot use up the bytes exactly.
  asFormat1[0] = '\x01';
  SignatureEnvelope back;
  EXPECT_FALSE(ParseEnvelope(asFormat1, back));
}

// Holds a key pair, an anchor that names the product Demo and trusts that key, and two files to
// release. Verify returns an empty string for an accepted release and the reason otherwise; it
// takes the entry count from the release's own manifest, so a changed manifest is judged with its
// own count.
class VerifyFormat2 : public ::testing::Test {
 protected:
  std::string Verify(const Release& r, const AcceptedRelease& accepted = {}) const {
    return VerifyRelease(r.envelope, r.manifest, anchor, now, accepted,
                         ManifestEntryCount(r.manifest));
  }
  KeyPair vendor;
  // The initialiser reads vendor.pub, so vendor has to stay declared above anchor: members are
  // initialised in the order of declaration.
  TrustAnchor anchor{"Demo", {vendor.pub}};
  uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  Files files{{"a.dll", "new a"}, {"b.dat", Noise(300000, 1)}};
};

TEST_F(VerifyFormat2, AcceptsAGoodReleaseAndNoFlippedByteAnywhere) {
  const Release r(vendor.sec, 2, 7, files);
  ASSERT_EQ(Verify(r), "");
  const std::string bytes = SerializeEnvelope(r.envelope);
  for (size_t i = 0; i < bytes.size(); ++i) {
    Release changed = r;
    // A flip that no longer parses already counts as refused. Byte 0, for example, turns from 2
    // into 3, an unknown format; flips that still parse have to be caught by Verify.
    if (!ParseEnvelope(Flipped(bytes, i), changed.envelope)) continue;
    EXPECT_NE(Verify(changed), "") << "envelope byte " << i;
  }
  for (size_t i = 0; i < r.manifest.size(); ++i) {
    Release changed = r;
    // The envelope stays as signed while one manifest byte changes, so this loop shows that the
    // signature covers the manifest too.
    changed.manifest = Flipped(r.manifest, i);
    EXPECT_NE(Verify(changed), "") << "manifest byte " << i;
  }
}

// A block size the file may not be signed in is refused even when signed.
TEST_F(VerifyFormat2, RefusesABlockSizeTheFileCannotBeSignedIn) {
  // Must equal the size of b.dat in the fixture, whose entry is Blocks[1], because the least
  // accepted block size depends on the file's size.
  const uint64_t size = 300000;
  const uint32_t least = wire::MinAcceptedBlockSize(size);
  for (const uint32_t blockSize : {0u, 3u, least - 1, least / 2, kMaxSignedBlockSize * 2}) {
    Release r(vendor.sec, 2, 7, files);
    r.envelope.Blocks[1].BlockSize = blockSize;
    // Signing again after the change makes the signature match the altered entry, so the refusal
    // can only come from the block size. The reason given is the same text as for a wrong
    // signature.
    SignEnvelope(r.envelope, r.manifest, vendor.sec);
    EXPECT_EQ(Verify(r), "bad signature") << blockSize;
  }
  // Both limits are themselves allowed. The root is not recomputed for the new block size, and
  // that does no harm here: VerifyRelease is handed the envelope and the manifest, not the files'
  // contents.
  for (const uint32_t blockSize : {least, kMaxSignedBlockSize}) {
    Release r(vendor.sec, 2, 7, files);
    r.envelope.Blocks[1].BlockSize = blockSize;
    SignEnvelope(r.envelope, r.manifest, vendor.sec);
    EXPECT_EQ(Verify(r), "") << blockSize;
  }
}

TEST_F(VerifyFormat2, TheReleaseHashNamesTheManifestAndEveryEntry) {
  const Release r2(vendor.sec, 2, 7, files);
  // The length of 26 counts the 25 visible characters and the zero byte after them. Without it the
  // constructor would stop at that zero and the expected hash would be wrong.
  std::string input("QuorvaneUpgrade release 2\0", 26);
  input += r2.manifest;
  for (const SignedBlocks& b : r2.envelope.Blocks) {
    wire::AppendBE64(input, b.Size);
    wire::AppendBE32(input, b.BlockSize);
    input.append(reinterpret_cast<const char*>(b.Root.data()), b.Root.size());
  }
  EXPECT_EQ(ReleaseHash(r2.envelope, r2.manifest), HashBytes(input));
  // Format 1 keeps its own, byte for byte.
  const Release r1(vendor.sec, 1, 7, files);
  // Format 1 hashes the manifest followed by the raw file hashes, with no leading text. Changing
  // this input would give releases already accepted by a folder another identity.
  std::string old = r1.manifest;
  for (const FileHash& h : r1.envelope.Hashes)
    old.append(reinterpret_cast<const char*>(h.data()), h.size());
  EXPECT_EQ(ReleaseHash(r1.envelope, r1.manifest), HashBytes(old));
  // A later expiry is the same release; another block size is not.
  Release later = r2;
  // The expiry is not part of the hash input, so a release can be signed again for longer and
  // still match the hash a folder has kept.
  later.envelope.Expiry += 100;
  EXPECT_EQ(ReleaseHash(later.envelope, later.manifest), ReleaseHash(r2.envelope, r2.manifest));
  Release other = r2;
  other.envelope.Blocks[1].BlockSize *= 2;
  EXPECT_NE(ReleaseHash(other.envelope, other.manifest), ReleaseHash(r2.envelope, r2.manifest));
}

// The same files re-signed as format 2 are another release: under the
// accepted sequence they are a roll-back, under a higher one accepted.
TEST_F(VerifyFormat2, AReSigningAsFormat2NeedsAHigherSequence) {
  const Release first(vendor.sec, 1, 7, files);
  ASSERT_EQ(Verify(first), "");
  // Stands for a folder that has taken sequence 7. At that same sequence only the very same
  // release hash passes; the format 2 signing hashes differently and is refused at 7 but accepted
  // at 8.
  const AcceptedRelease accepted{7, ReleaseHash(first.envelope, first.manifest)};
  EXPECT_EQ(Verify(first, accepted), "");
  EXPECT_EQ(Verify(Release(vendor.sec, 2, 7, files), accepted), "rolled back");
  EXPECT_EQ(Verify(Release(vendor.sec, 2, 8, files), accepted), "");
}

TEST(BlockRootDigest, FileDigestAndChunkHasherGiveTheRoot) {
  test::TempDir dir;
  ChunkHasher hasher;
  // The sizes cover no data at all, a single byte, a round length and an odd length that leaves a
  // short last block.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{200001}}) {
    const std::string content = Noise(size, 3);
    const uint32_t blockSize = DefaultSignedBlockSize(size);
    const std::string root = Hex(RootOf(content, blockSize));
    const std::string path = dir.Write("f", content);
    EXPECT_EQ(DigestFile(path, DigestKind::BlockRoot, blockSize).Digest, root) << size;
    // In the hasher's own chunks, after a digest of another kind.
    hasher.Begin(ChunkHasher::Kind::Md5);
    hasher.End();
    hasher.Begin({ChunkHasher::Kind::BlockRoot, blockSize});
    for (size_t at = 0; at < size; at += ChunkHasher::kChunkSize) {
      const size_t n = std::min(ChunkHasher::kChunkSize, size - at);
      // Each chunk is written into the buffer the hasher hands out, and Commit then says how much
      // of it counts. The last chunk may be shorter, and for size 0 nothing is committed.
      std::copy_n(content.data() + at, n, hasher.NextBuffer());
      hasher.Commit(n);
    }
    EXPECT_EQ(hasher.End(), root) << size;
  }
  // The file f still exists from the last pass, so the empty digest comes from the block size of 0
  // and not from a missing file.
  EXPECT_EQ(DigestFile(dir.Path() + "f", DigestKind::BlockRoot, 0).Digest, "");
}

TEST(BlockRootDigest, ABuiltFileEndsInItsRoot) {
  const std::string file = Noise(100000, 8);
  const BlockIndex index = test::IndexOf(file, 2048);
  // The copy holds the first 60000 bytes, which is 29 whole blocks of 2048 (59392 bytes) and a
  // piece of the next, so the plan must leave some ranges to be served.
  const std::string copyBytes = file.substr(0, 60000);
  MemoryByteSource copy(copyBytes);
  const std::optional<DeltaPlan> plan = MatchBlocks(index, copy);
  ASSERT_TRUE(plan);
  std::string served;
  // The missing ranges are joined in plan order, because the stream passed to AssembleFile carries
  // just those bytes, with no offsets.
  for (const wire::ByteRange& r : plan->missing) served += file.substr(r.offset, r.length);
  MemoryByteSource stream(served);
  MemoryOutputFile out;
  // The root is asked for in blocks of 4096 while the index uses 2048: the digest of the built
  // file does not depend on the blocks used for matching.
  const AssemblyResult result = AssembleFile(*plan, copy, stream, out, DigestKind::BlockRoot, 4096);
  ASSERT_EQ(result.status, AssemblyResult::kOk);
  EXPECT_EQ(result.digest, Hex(RootOf(file, 4096)));
}

// Runs each test once per envelope format, given by the parameter. SetUp writes the trust anchor
// into the folder before an upgrader is made, which is why the request logs below contain a
// signature request. The files list copies a and b, so those two must stay declared above it.
class SignedFolder : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { dir.Write(kKeyFileName, FormatTrustAnchor({"Demo", {vendor.pub}})); }
  Server Serving(const Release& r) const { return Server(r); }
  std::unique_ptr<TQuorvaneUpgrade> Upgrader(const ScriptServer& server) {
    // DeltaUpdates is left alone here, yet the logs below still expect the extensions request from
    // a folder with a key file.
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 30;
    return u;
  }
  std::string Path(const std::string& name) const { return dir.Path() + name; }

  test::TempDir dir;
  KeyPair vendor;
  const std::string a = "new a";
  const std::string b = Noise(90000, 2);
  Files files{{"a.dll", a}, {"sub\\b.dat", b}};
};

// A current copy is not listed, a changed one is, and the changed one lands;
// the same for a format-1 folder.
TEST_P(SignedFolder, ChecksAndDownloadsOnlyWhatChanged) {
  dir.Write("a.dll", a);
  // One flipped byte keeps the size of b.dat, so the change can be seen only by digest.
  dir.Write("sub/b.dat", Flipped(b, 5));
  const Release r(vendor.sec, GetParam(), 3, files);
  Server s = Serving(r);
  ScriptServer server(s.Handler());
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_EQ(u->PendingFiles.size(), 1u);
  EXPECT_EQ(u->PendingFiles[0].Object->FileName, "sub\\b.dat");
  // A pending file carries a signed root in format 2 and none in format 1.
  EXPECT_EQ(u->PendingFiles[0].SignedRoot.has_value(), GetParam() == 2);
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(Path("sub/b.dat")), b);
  EXPECT_EQ(server.Received(), RequestFrame(cmdCheck, "") + RequestFrame(cmdSignature, "") +
                                   RequestFrame(cmdExtensions, "") +
                                   RequestFrame(cmdGetFile, "sub\\b.dat"));
  AcceptedRelease kept;
  std::string reason;
  // After a successful run the folder keeps a sequence file with the hash of the release it took;
  // a later check can then be held against it.
  ASSERT_TRUE(ReadSequenceFile(Path(kSequenceFileName), kept, reason)) << reason;
  EXPECT_EQ(kept.Release, ReleaseHash(r.envelope, r.manifest));
}

// Entries naming the updater's own files are dropped; every other entry
// still meets what is signed on its own line.
TEST_P(SignedFolder, DroppedLinesKeepTheEntriesInLine) {
  dir.Write("a.dll", a);
  // The first two names are dropped from the list, and a.dll is current, so only the fourth entry
  // is pending. If dropping lines shifted the rest, b.dat would be held against entry 1 instead of
  // entry 3.
  const Release r(
      vendor.sec, GetParam(), 3,
      {{"UpgradeKey.seq", "99\r\n"}, {"c.@_part", "p"}, {"a.dll", a}, {"sub\\b.dat", b}});
  Server s = Serving(r);
  ScriptServer server(s.Handler());
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_EQ(u->PendingFiles.size(), 1u);
  const TPendingFile& pending = u->PendingFiles[0];
  EXPECT_EQ(pending.Object->FileName, "sub\\b.dat");
  if (GetParam() == 2)
    EXPECT_EQ(pending.SignedRoot, r.envelope.Blocks[3]);
  else
    EXPECT_EQ(pending.SignedHash, r.envelope.Hashes[3]);
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(Path("sub/b.dat")), b);
}

// The manifest's MD5 and size agree with a twin of the local copy; only the
// signed root tells it from the release's.
TEST_P(SignedFolder, ALocalCopyIsCurrentOnlyByWhatIsSigned) {
  // Five characters, as many as in the signed content, so the size gives nothing away.
  const std::string twin = "evl a";
  dir.Write("a.dll", twin);
  dir.Write("sub/b.dat", b);
  Release r(vendor.sec, GetParam(), 3, files);
  r.manifest = "0|2.0\r\n" + EntryLine("a.dll", twin) + "\r\n" + EntryLine("sub\\b.dat", b);
  // The manifest now lists the twin's digest, and signing again makes the signature cover it. The
  // envelope entries still describe the files the release was built from, which is what makes
  // a.dll pending.
  SignEnvelope(r.envelope, r.manifest, vendor.sec);
  Server s = Serving(r);
  ScriptServer server(s.Handler());
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_EQ(u->PendingFiles.size(), 1u);
  EXPECT_EQ(u->PendingFiles[0].Object->FileName, "a.dll");
}

// The server's manifest and MD5 agree with its body; only what is signed
// does not. The body never lands.
TEST_P(SignedFolder, ABodyThatIsNotTheReleasesNeverLands) {
  dir.Write("a.dll", "old a");
  dir.Write("sub/b.dat", b);
  Release r(vendor.sec, GetParam(), 3, files);
  r.manifest = "0|2.0\r\n" + EntryLine("a.dll", "evil!") + "\r\n" + EntryLine("sub\\b.dat", b);
  SignEnvelope(r.envelope, r.manifest, vendor.sec);
  Server s = Serving(r);
  // The body has the length of the signed content and agrees with the rewritten manifest, so it
  // passes until it is compared with the signed entry.
  s.bodies["a.dll"] = "evil!";
  ScriptServer server(s.Handler());
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "文件" + Path("a.dll") + "校验失败!");
  EXPECT_EQ(ReadAll(Path("a.dll")), "old a");
}

// What a cut download left, one byte damaged: the rest is asked for, the
// whole fails what is signed and is fetched once more, whole.
TEST_P(SignedFolder, ADamagedPartIsFetchedWholeOnce) {
  dir.Write("sub/b.dat", "old b");
  // The part is 40000 of 90000 bytes with byte 123 changed. The first request therefore asks for
  // the 50000 bytes from offset 40000, and the second for all 90000 from offset 0.
  dir.Write("sub/b.dat" + std::string(kPartSuffix), Flipped(b.substr(0, 40000), 123));
  const Release r(vendor.sec, GetParam(), 3, {{"sub\\b.dat", b}});
  Server s = Serving(r);
  s.ranges = true;
  ScriptServer server(s.Handler());
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(Path("sub/b.dat")), b);
  EXPECT_EQ(server.Received(), RequestFrame(cmdCheck, "") + RequestFrame(cmdSignature, "") +
                                   RequestFrame(cmdExtensions, "") +
                                   RangesFrame(40000, b.size() - 40000, "sub\\b.dat") +
                                   RangesFrame(0, b.size(), "sub\\b.dat"));
}

// An old copy and a block index: the file is built from both and judged by
// what is signed.
TEST_P(SignedFolder, ABuiltFileIsJudgedByWhatIsSigned) {
  std::string changed = b;
  // Only 100 bytes in the middle differ, at offsets 50000 to 50099, so nearly all of the old copy
  // can be reused.
  changed.replace(50000, 100, std::string(100, 'z'));
  dir.Write("sub/b.dat", b);
  const Release r(vendor.sec, GetParam(), 3, {{"sub\\b.dat", changed}});
  Server s = Serving(r);
  s.ranges = s.blocks = true;
  ScriptServer server(s.Handler());
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(Path("sub/b.dat")), changed);
  // A plain download would also end in the right content; these two counts show that the old copy
  // really supplied some of it.
  EXPECT_GT(u->BytesReused, 0u);
  EXPECT_LT(u->BytesReceived, changed.size());
}

// to_string takes the uint8_t as an int, so the names end in the digit 1 or 2 and not in a control
// character.
INSTANTIATE_TEST_SUITE_P(Formats, SignedFolder, ::testing::Values(uint8_t{1}, uint8_t{2}),
                         [](const auto& info) { return "Format" + std::to_string(info.param); });

}  // namespace
}  // namespace qv
