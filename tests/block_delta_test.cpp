// Block deltas end to end in memory: index, match against an old copy,
// assemble from the copy and a stream of the missing ranges, and the bytes
// that would cross the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "common/md5.h"
#include "platform/input_file.h"
#include "support/memory_output_file.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/delta/block_assembly.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/signed/signature.h"

namespace qv {
namespace {

using test::MemoryOutputFile;

constexpr uint32_t kBlock = 1024;

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Md5Of(const std::string& s) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, s.data(), static_cast<uint32_t>(s.size()));
  return MD5Final(ctx);
}

BlockIndex IndexOf(const std::string& bytes, uint32_t blockSize = kBlock) {
  return test::IndexOf(bytes, blockSize);
}

// What the server sends for a ranges request: the ranges back to back.
std::string ServedRanges(const std::string& file, const std::vector<wire::ByteRange>& ranges) {
  std::string out;
  for (const wire::ByteRange& r : ranges) out += file.substr(r.offset, r.length);
  return out;
}

struct DeltaCase {
  const char* name;
  std::string oldCopy;
  std::string newFile;
  uint64_t missing;  // bytes of the new file the copy does not give
};

// A copy of one stretch of noise repeated off the block grid; the new file
// is the same with 3000 bytes overwritten, which touches 4 blocks.
std::pair<std::string, std::string> RepeatedStretch() {
  const std::string stretch = Noise(10007, 30);
  std::string copy;
  for (int i = 0; i < 20; ++i) copy += stretch;
  std::string file = copy;
  for (size_t i = 100017; i < 103017; ++i) file[i] = static_cast<char>(~file[i]);
  return {copy, file};
}

// Blocks that all have the weak sum of a block of one byte value: each has
// +1, -2, +1 added at its own place, which changes neither running sum. The
// copy holds all but one, in the other order and between stretches of noise.
std::pair<std::string, std::string> OneWeakSum() {
  auto block = [](size_t i) {
    std::string b(kBlock, 'd');
    b[30 * i + 3] = 'e';
    b[30 * i + 4] = 'b';
    b[30 * i + 5] = 'e';
    return b;
  };
  std::string copy, file;
  for (size_t i = 0; i < 30; ++i) {
    file += block(i);
    if (29 - i != 7) copy += Noise(333, static_cast<unsigned>(40 + i)) + block(29 - i);
  }
  return {copy, file};
}

std::vector<DeltaCase> Cases() {
  const std::string base = Noise(20000, 1);  // 19 full blocks and 544 bytes
  std::string oneChanged = base;
  for (size_t i = 5000; i < 5100; ++i) oneChanged[i] = static_cast<char>(~oneChanged[i]);
  const std::string a = base.substr(0, 3000), b = base.substr(3000);
  const auto [repeatedCopy, repeatedFile] = RepeatedStretch();
  std::string zerosChanged(40000, '\0');
  zerosChanged[20000] = 1;
  const auto [oneWeakCopy, oneWeakFile] = OneWeakSum();
  return {
      {"NoMatch", Noise(20000, 2), base, 20000},
      {"Identical", base, base, 0},
      {"OneBlockChanged", base, oneChanged, 1024},
      {"InsertedAtStart", base.substr(100), base, 1024},
      {"Deleted", base.substr(0, 2000) + Noise(500, 3) + base.substr(2000), base, 1024},
      {"Moved", a + b, b + a, 1024},
      {"CopyShorter", base.substr(0, 5000), base, 20000 - 4096},
      {"CopyLonger", base + Noise(3000, 4), base, 0},
      {"EmptyCopy", "", base, 20000},
      {"Repeated", std::string(1500, '\0'), std::string(20000, '\0'), 0},
      {"SmallerThanABlock", Noise(700, 5), Noise(700, 5), 0},
      {"EmptyFile", base, "", 0},
      {"RepeatedOffTheGrid", repeatedCopy, repeatedFile, 4 * kBlock},
      {"ZerosWithAChange", std::string(50000, '\0'), zerosChanged, kBlock},
      {"OneWeakSumManyBlocks", oneWeakCopy, oneWeakFile, kBlock},
  };
}

class BlockDelta : public testing::TestWithParam<DeltaCase> {};

TEST_P(BlockDelta, RebuildsTheNewFileFromTheCopyAndTheMissingRanges) {
  const DeltaCase& c = GetParam();
  const BlockIndex index = IndexOf(c.newFile);
  const std::string indexBytes = SerializeBlockIndex(index);
  ASSERT_EQ(ParseBlockIndex(indexBytes), index);

  MemoryByteSource copy(c.oldCopy);
  // One scan, or stretches of the copy scanned at once: the same plan's worth.
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const std::optional<DeltaPlan> plan = MatchBlocksOnThreads(index, copy, threads);
    ASSERT_TRUE(plan);
    uint64_t ranged = 0;
    for (size_t i = 0; i < plan->missing.size(); ++i) {
      ranged += plan->missing[i].length;
      // Merged: no two ranges touch.
      if (i > 0) {
        EXPECT_LT(plan->missing[i - 1].offset + plan->missing[i - 1].length,
                  plan->missing[i].offset);
      }
    }
    EXPECT_EQ(ranged, plan->missingBytes);
    EXPECT_EQ(plan->missingBytes, c.missing);
    EXPECT_EQ(plan->reusedBytes + plan->missingBytes, c.newFile.size());
    // What crosses the wire: the index, then the missing ranges.
    EXPECT_EQ(indexBytes.size() + ranged,
              kBlockIndexHeaderSize + index.blocks.size() * kBlockEntrySize + c.missing);

    const std::string served = ServedRanges(c.newFile, plan->missing);
    MemoryByteSource stream(served);
    MemoryOutputFile out;
    const AssemblyResult result = AssembleFile(*plan, copy, stream, out, DigestKind::Md5);
    ASSERT_EQ(result.status, AssemblyResult::kOk);
    EXPECT_EQ(out.bytes, c.newFile);
    EXPECT_EQ(result.digest, Md5Of(c.newFile));
    EXPECT_EQ(result.receivedBytes, c.missing);
    EXPECT_EQ(result.reusedBytes, c.newFile.size() - c.missing);
    char more;
    EXPECT_EQ(stream.Read(&more, 1), 0);  // every byte served was taken
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockDelta, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockDelta, APartialDownloadOnDiskIsASource) {
  test::TempDir dir;
  const std::string file = Noise(20000, 7);
  dir.Write("f.@_part", file.substr(0, 12345));
  InputFile part;
  ASSERT_TRUE(part.Open(dir.Path() + "f.@_part"));
  FileByteSource copy(part);
  const BlockIndex index = IndexOf(file);
  const std::optional<DeltaPlan> plan = MatchBlocks(index, copy);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->missing, (std::vector<wire::ByteRange>{{12288, 20000 - 12288}}));

  const std::string served = ServedRanges(file, plan->missing);
  MemoryByteSource stream(served);
  auto out = RealFileSystem().CreateFile(dir.Path() + "f.@_tmp", dir.Path());
  const AssemblyResult result = AssembleFile(*plan, copy, stream, *out, DigestKind::Md5);
  out->Close();
  ASSERT_EQ(result.status, AssemblyResult::kOk);
  EXPECT_EQ(test::ReadAll(dir.Path() + "f.@_tmp"), file);
  EXPECT_EQ(result.digest, Md5Of(file));
}

TEST(BlockDelta, ASignedFolderGetsBlake2b) {
  const std::string file = Noise(5000, 8);
  const BlockIndex index = IndexOf(file);
  const std::string copyBytes = file.substr(0, 3000);
  MemoryByteSource copy(copyBytes);
  const std::optional<DeltaPlan> plan = MatchBlocks(index, copy);
  ASSERT_TRUE(plan);
  const std::string served = ServedRanges(file, plan->missing);
  MemoryByteSource stream(served);
  MemoryOutputFile out;
  const AssemblyResult result = AssembleFile(*plan, copy, stream, out, DigestKind::Blake2b256);
  const Hash256 hash = Blake2b256Of(file.data(), file.size());
  EXPECT_EQ(result.digest, ToHex(hash.data(), hash.size()));
}

// The index claims the new file's block 3 is what the copy holds at block 7:
// the block is copied, and only the whole-file digest can tell.
TEST(BlockDelta, AnIndexThatLiesEndsInAnotherDigest) {
  const std::string oldCopy = Noise(10240, 9);
  std::string file = oldCopy;
  file[3 * kBlock + 10] ^= 1;
  std::string claimed = file;
  claimed.replace(3 * kBlock, kBlock, oldCopy.substr(7 * kBlock, kBlock));
  const BlockIndex index = IndexOf(claimed);
  MemoryByteSource copy(oldCopy);
  const std::optional<DeltaPlan> plan = MatchBlocks(index, copy);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->missingBytes, 0u);
  MemoryByteSource stream("");
  MemoryOutputFile out;
  const AssemblyResult result = AssembleFile(*plan, copy, stream, out, DigestKind::Md5);
  ASSERT_EQ(result.status, AssemblyResult::kOk);
  EXPECT_NE(result.digest, Md5Of(file));
  EXPECT_EQ(result.digest, Md5Of(claimed));
}

// Blocks checked as they are copied: a stretch the copy shares costs one
// hash at its start, not one per block, and a block whose weak sum alone
// agrees with the copy's is planned from it (the copy check then catches it),
// where an unchecked plan refuses it.
TEST(BlockDelta, CheckedWhenCopiedHashesOnlyWhereAStretchStarts) {
  const std::string oldCopy = Noise(64 * kBlock, 21);
  std::string file = oldCopy;
  file[40 * kBlock + 3] ^= 1;
  BlockIndex index = IndexOf(file);
  MemoryByteSource copy(oldCopy);
  MatchStats unchecked;
  const std::optional<DeltaPlan> plain = MatchBlocks(index, copy, &unchecked);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->missing, (std::vector<wire::ByteRange>{{40 * kBlock, kBlock}}));
  MatchStats checked;
  const std::optional<DeltaPlan> planned = MatchBlocks(index, copy, &checked, nullptr, true);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->missing, plain->missing);
  EXPECT_LE(checked.strongBytes, 4 * kBlock);
  EXPECT_GE(unchecked.strongBytes, 63 * kBlock);
  // A weak sum that names the copy's block 40.
  index.blocks[40].weak = IndexOf(oldCopy).blocks[40].weak;
  EXPECT_EQ(MatchBlocks(index, copy)->missingBytes, kBlock);
  EXPECT_EQ(MatchBlocks(index, copy, nullptr, nullptr, true)->missingBytes, 0u);
}

TEST(BlockDelta, AShortStreamOrCopyFails) {
  const std::string file = Noise(8000, 10);
  const BlockIndex index = IndexOf(file);
  const std::string copyBytes = file.substr(0, 4096);
  MemoryByteSource copy(copyBytes);
  const std::optional<DeltaPlan> plan = MatchBlocks(index, copy);
  ASSERT_TRUE(plan);
  const std::string served = ServedRanges(file, plan->missing);
  {
    MemoryByteSource stream(std::string_view(served).substr(0, served.size() - 1));
    MemoryOutputFile out;
    EXPECT_EQ(AssembleFile(*plan, copy, stream, out, DigestKind::Md5).status,
              AssemblyResult::kStreamFailed);
  }
  {
    // The copy shrank after the scan.
    MemoryByteSource shrunk(std::string_view(copyBytes).substr(0, 2000));
    MemoryByteSource stream(served);
    MemoryOutputFile out;
    EXPECT_EQ(AssembleFile(*plan, shrunk, stream, out, DigestKind::Md5).status,
              AssemblyResult::kSourceFailed);
  }
}

// Every window of a copy of zeros has the weak sum of a block of zeros; an
// index that gives that sum with other strong hashes makes each a false
// alarm, and the scan stops paying for them at its budget.
TEST(BlockDelta, FalseAlarmsOnPurposeAreBounded) {
  const std::string zeros(2u << 20, '\0');
  BlockIndex index = IndexOf(Noise(64 * kBlock, 11));
  const uint64_t zeroWeak = WeakKey(WeakOf(reinterpret_cast<const uint8_t*>(zeros.data()), kBlock));
  for (BlockEntry& e : index.blocks) e.weak = zeroWeak;
  MemoryByteSource copy(zeros);
  MatchStats stats;
  const std::optional<DeltaPlan> plan = MatchBlocks(index, copy, &stats);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->reusedBytes, 0u);
  EXPECT_LE(stats.strongBytes, (64u << 20) + 2 * kBlock);
}

// A copy of zeros against an index of zeros: every block of the new file
// is in one group, and every window matches. Once the group is found, the
// rest of the scan must not walk it again at each match.
TEST(BlockDelta, AGroupWhoseBlocksAreAllFoundCostsNothingMore) {
  const std::string zeros(8u << 20, '\0');
  std::string file = zeros;
  file[3u << 20] = 1;
  const BlockIndex index = IndexOf(file);
  MemoryByteSource copy(zeros);
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    MatchStats stats;
    const std::optional<DeltaPlan> plan = MatchBlocksOnThreads(index, copy, threads, &stats);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->missingBytes, kBlock);
    // Each stretch visits each entry about once, and each match a few more.
    EXPECT_LE(stats.candidateVisits, 2 * threads * index.blocks.size() + zeros.size() / kBlock);
  }
}

// A copy that sets a stop flag once stopAfter bytes have been read from it,
// and counts the bytes read after that.
class StoppingSource : public IRandomSource {
 public:
  StoppingSource(IRandomSource& inner, uint64_t stopAfter) : inner_(inner), stopAfter_(stopAfter) {}
  uint64_t Size() const override { return inner_.Size(); }
  int64_t ReadAt(void* buf, size_t n, uint64_t offset) override {
    if (stop.load()) readAfterStop += n;
    const int64_t got = inner_.ReadAt(buf, n, offset);
    if ((read_ += n) >= stopAfter_) stop = true;
    return got;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> readAfterStop{0};

 private:
  IRandomSource& inner_;
  uint64_t stopAfter_;
  std::atomic<uint64_t> read_{0};
};

// A stop during the scan of a large copy (the slow case of a copy of zeros
// against an index of zeros) ends it within a buffer's worth of reading per
// stretch; during the build, within a piece.
TEST(BlockDelta, AStopEndsTheScanAndTheBuildSoon) {
  const std::string zeros(32u << 20, '\0');
  std::string file = zeros;
  file[5] = 1;
  const BlockIndex index = IndexOf(file, 4096);
  MemoryByteSource copy(zeros);
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    StoppingSource stopping(copy, 12u << 20);
    EXPECT_FALSE(MatchBlocksOnThreads(index, stopping, threads, nullptr, &stopping.stop));
    EXPECT_LE(stopping.readAfterStop.load(), threads * ((2u << 20) + 2 * index.blockSize));
  }
  const std::optional<DeltaPlan> plan = MatchBlocks(index, copy);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->missingBytes, 4096u);
  StoppingSource stopping(copy, 12u << 20);
  const std::string served(4096, '\0');
  MemoryByteSource stream(served);
  MemoryOutputFile out;
  ChunkHasher hasher;
  const AssemblyResult result = AssembleFile(*plan, stopping, stream, out, hasher,
                                             ChunkHasher::Kind::Md5, {}, &stopping.stop);
  EXPECT_EQ(result.status, AssemblyResult::kStopped);
  EXPECT_EQ(result.digest, "");
  EXPECT_EQ(stopping.readAfterStop.load(), 0u);
}

// A large copy is probed first: one that shares a stretch of a few blocks
// anywhere is scanned whole, one that shares nothing is not.
TEST(BlockDelta, ALargeCopyIsScannedOnlyWhenAProbeFindsABlock) {
  const std::string file = Noise(2u << 20, 14);
  const BlockIndex index = IndexOf(file);
  {
    const std::string copyBytes = Noise(33u << 20, 15) + file + Noise(33u << 20, 16);
    MemoryByteSource copy(copyBytes);
    MatchStats stats;
    const std::optional<DeltaPlan> plan = MatchBlocks(index, copy, &stats);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(stats.probedOnly);
    EXPECT_EQ(plan->missingBytes, 0u);
  }
  {
    const std::string copyBytes = Noise(68u << 20, 17);
    MemoryByteSource copy(copyBytes);
    MatchStats stats;
    const std::optional<DeltaPlan> plan = MatchBlocks(index, copy, &stats);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(stats.probedOnly);
    EXPECT_EQ(plan->missingBytes, file.size());
  }
}

TEST(BlockDelta, AnIndexWhoseBlocksDoNotFitItsSizesIsRefused) {
  const std::string copyBytes = Noise(5000, 18);
  MemoryByteSource copy(copyBytes);
  BlockIndex index = IndexOf(copyBytes);
  index.blocks.pop_back();
  EXPECT_FALSE(MatchBlocks(index, copy));
  index = IndexOf(copyBytes);
  index.blockSize = 0;
  EXPECT_FALSE(MatchBlocks(index, copy));
  index.blockSize = kMaxBlockSize * 2;
  index.fileSize = 1;
  index.blocks.resize(1);
  EXPECT_FALSE(MatchBlocks(index, copy));
}

TEST(BlockIndex, BlockSizeGrowsWithTheRootOfTheFileSize) {
  EXPECT_EQ(wire::IndexBlockSize(0), 2048u);
  EXPECT_EQ(wire::IndexBlockSize(1u << 20), 2048u);
  EXPECT_EQ(wire::IndexBlockSize(100u << 20), 32768u);
  EXPECT_EQ(wire::IndexBlockSize(1u << 30), 65536u);
  EXPECT_EQ(wire::IndexBlockSize(uint64_t{1} << 50), 1u << 20);
}

// The header of an index in blocks of block for a file of size bytes.
std::string HeaderOf(uint32_t block, uint64_t size) {
  BlockIndex index;
  index.blockSize = block;
  index.fileSize = size;
  return SerializeBlockIndex(index);
}

// The server's own block size, and down to an eighth of it, is taken for any
// size; smaller blocks for a large file are refused from the header alone,
// before an entry of the index is held.
TEST(BlockIndex, BlocksFarSmallerThanTheFileCallsForAreRefused) {
  const struct {
    uint64_t size;
    uint32_t smallest;  // the smallest block size taken
  } cases[] = {
      {64u << 10, 1024},
      {1u << 20, 1024},
      {16u << 20, 1024},
      {17u << 20, 2048},
      {128u << 20, 4096},
      {1u << 30, 8192},
      {uint64_t{1} << 38, 128u << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(wire::MinAcceptedBlockSize(c.size), c.smallest);
    const uint32_t server = wire::IndexBlockSize(c.size);
    for (const uint32_t block : {server, server / 2, c.smallest}) {
      const auto header = ParseBlockIndexHeader(HeaderOf(block, c.size));
      ASSERT_TRUE(header) << block;
      EXPECT_EQ(header->serializedSize,
                kBlockIndexHeaderSize + (c.size + block - 1) / block * kBlockEntrySize);
      EXPECT_LE(header->serializedSize, MaxSerializedIndexSize(c.size));
    }
    EXPECT_FALSE(ParseBlockIndexHeader(HeaderOf(c.smallest / 2, c.size)));
  }
  // A whole, truthful index in 1 KiB blocks of 32 MiB of zeros.
  const std::string zeros(32u << 20, '\0');
  EXPECT_FALSE(ParseBlockIndex(SerializeBlockIndex(IndexOf(zeros, 1024))));
  EXPECT_TRUE(ParseBlockIndex(SerializeBlockIndex(IndexOf(zeros, 4096))));
  // What an updater reads of an index reply is what the file's size justifies.
  EXPECT_EQ(MaxSerializedIndexSize(1u << 30), kBlockIndexHeaderSize + 131073 * kBlockEntrySize);
  EXPECT_EQ(MaxWellFormedIndexSize(1u << 30), kBlockIndexHeaderSize + 1048577 * kBlockEntrySize);
}

TEST(BlockIndex, RoundTrip) {
  for (const bool hashed : {false, true})
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
      SCOPED_TRACE(testing::Message() << size << (hashed ? " hashed" : ""));
      const std::string content = Noise(size, 12);
      const BlockIndex index = test::IndexOf(content, kBlock, hashed);
      EXPECT_EQ(index.fileSize, size);
      EXPECT_EQ(index.blocks.size(), (size + kBlock - 1) / kBlock);
      EXPECT_EQ(index.hashes.size(), hashed ? index.blocks.size() : 0);
      for (size_t i = 0; i < index.hashes.size(); ++i)
        EXPECT_EQ(index.hashes[i],
                  Sha256Of(content.data() + index.BlockOffset(i), index.BlockLength(i)));
      const std::string bytes = SerializeBlockIndex(index);
      EXPECT_EQ(bytes.size(),
                kBlockIndexHeaderSize +
                    index.blocks.size() * (hashed ? kHashedBlockEntrySize : kBlockEntrySize));
      EXPECT_EQ(ParseBlockIndex(bytes), index);
    }
}

TEST(BlockIndex, RefusesWhatIsNotExactlyOneIndex) {
  const std::string good = SerializeBlockIndex(IndexOf(Noise(3000, 13)));  // 3 blocks
  auto with = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  auto sizes = [&](uint32_t block, uint64_t file) {
    std::string s = good.substr(0, 8);
    wire::AppendBE32(s, block);
    wire::AppendBE64(s, file);
    return s + good.substr(kBlockIndexHeaderSize);
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, kBlockIndexHeaderSize - 1)},
      {"magic", with(0, "QVBX")},
      {"version", with(4, "\x03")},
      {"version 2, short hashes", with(4, "\x02")},
      {"version 1, whole hashes", with(6, "\x20")},
      {"weak width", with(5, "\x04")},
      {"strong width", with(6, "\x10")},
      {"reserved", with(7, "\x01")},
      {"one entry short", good.substr(0, good.size() - kBlockEntrySize)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"one entry more", good + good.substr(kBlockIndexHeaderSize, kBlockEntrySize)},
      {"block too small", sizes(kMinBlockSize - 1, 3000)},
      {"block too large", sizes(kMaxBlockSize + 1, 3000)},
      {"file larger", sizes(1024, 3073)},
      {"file smaller", sizes(1024, 2048)},
      {"file huge", sizes(1024, ~uint64_t{0})},
      {"count that wraps", sizes(kMinBlockSize, uint64_t{1} << 63)},
  };
  ASSERT_TRUE(ParseBlockIndex(good));
  for (const auto& c : cases) EXPECT_FALSE(ParseBlockIndex(c.bytes)) << c.name;
}

}  // namespace
}  // namespace qv
