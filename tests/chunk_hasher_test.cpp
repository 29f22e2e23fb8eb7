#include "upgrade/digest/chunk_hasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "common/md5.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/signed/signature.h"

namespace qv {
namespace {

std::string Md5Of(const std::string& bytes) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return MD5Final(context);
}

std::string Blake2bOf(const std::string& bytes) {
  const FileHash hash = HashBytes(bytes);
  return ToHex(hash.data(), hash.size());
}

std::string Body(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  return bytes;
}

// The body handed over in chunks of at most kChunkSize, as the worker does.
std::string HashInChunks(ChunkHasher& hasher, ChunkHasher::Kind kind, const std::string& body) {
  hasher.Begin(kind);
  for (size_t at = 0; at < body.size(); at += ChunkHasher::kChunkSize) {
    const size_t n = std::min(ChunkHasher::kChunkSize, body.size() - at);
    std::memcpy(hasher.NextBuffer(), body.data() + at, n);
    hasher.Commit(n);
  }
  return hasher.End();
}

TEST(ChunkHasher, DigestsEqualThoseOfTheWholeBodyWhateverItsSize) {
  ChunkHasher hasher;
  constexpr size_t kChunk = ChunkHasher::kChunkSize;
  const size_t ring = ChunkHasher::kSlots * kChunk;
  for (const size_t size : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1,
                            ChunkHasher::kWakeBatch * kChunk - 1, ring, ring + 1, 5 * ring + 77}) {
    const std::string body = Body(size, static_cast<unsigned>(size));
    EXPECT_EQ(HashInChunks(hasher, ChunkHasher::Kind::Md5, body), Md5Of(body)) << size;
    EXPECT_EQ(HashInChunks(hasher, ChunkHasher::Kind::Blake2b256, body), Blake2bOf(body)) << size;
  }
}

// Neither thread is woken per chunk: the hashing thread only for a batch or
// for the end of a body, the receiving one only once a batch of slots is free
// again or the body is done.
TEST(ChunkHasher, ThreadsAreWokenPerBatchNotPerChunk) {
  constexpr size_t kChunks = 40 * ChunkHasher::kSlots;
  const std::string body = Body(kChunks * ChunkHasher::kChunkSize, 3);
  ChunkHasher hasher;
  EXPECT_EQ(HashInChunks(hasher, ChunkHasher::Kind::Md5, body), Md5Of(body));
  EXPECT_LE(hasher.HasherWakeups(), kChunks / ChunkHasher::kWakeBatch + 1);
  EXPECT_LE(hasher.ProducerWakeups(), kChunks / ChunkHasher::kWakeBatch + 1);
}

// Bodies one after another from another thread, as the worker hands them over.
TEST(ChunkHasher, BodiesInARowFromAnotherThread) {
  ChunkHasher hasher;
  std::thread worker([&] {
    for (unsigned i = 0; i < 20; ++i) {
      const std::string body = Body(i * 37 * 1024 + i, i);
      const auto kind = i % 2 ? ChunkHasher::Kind::Md5 : ChunkHasher::Kind::Blake2b256;
      const std::string expected = i % 2 ? Md5Of(body) : Blake2bOf(body);
      EXPECT_EQ(HashInChunks(hasher, kind, body), expected) << i;
    }
  });
  worker.join();
}

}  // namespace
}  // namespace qv
