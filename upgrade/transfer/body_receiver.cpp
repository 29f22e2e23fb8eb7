/*
 * Takes a file body in chunks through the context's hasher, either from the source or from a part
 * file already on disk. Both loops borrow a buffer from the hasher, fill it and commit it, so a
 * prefix hashed first and the remainder received after it can run into one digest. Neither loop
 * finishes or compares that digest.
 */
#include "upgrade/transfer/body_receiver.h"

#include <algorithm>
#include <cctype>

#include "platform/input_file.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/transfer/progress_pace.h"

namespace qv {
namespace {

bool IsDigestText(const std::string& digest) {
  // isxdigit is undefined for negative values, hence the unsigned char.
  return digest.size() == 32 && std::all_of(digest.begin(), digest.end(),
                                            [](unsigned char c) { return std::isxdigit(c); });
}

void KeepHead(ReceivedBody& received, const uint8_t* chunk, size_t n) {
  // Only the first non-empty chunk counts: if it holds 2 bytes, the head stays at 2.
  if (received.Head.empty())
    received.Head.assign(reinterpret_cast<const char*>(chunk), std::min<size_t>(n, 4));
}

}  // namespace

std::string ExpectedDigest(const TPendingFile& pending, ChunkHasher::Rule& rule) {
  if (pending.SignedRoot) {
    rule = {ChunkHasher::Kind::BlockRoot, pending.SignedRoot->BlockSize};
    return ToHex(pending.SignedRoot->Root.data(), pending.SignedRoot->Root.size());
  }
  // A block root outranks a signed hash, which outranks the listed MD5.
  rule = pending.SignedHash ? ChunkHasher::Kind::Blake2b256 : ChunkHasher::Kind::Md5;
  if (pending.SignedHash) return ToHex(pending.SignedHash->data(), pending.SignedHash->size());
  return IsDigestText(pending.Object->Digest) ? pending.Object->Digest : std::string();
}

void ReceiveBody(TransferContext& ctx, IOutputFile& target, int64_t done, int64_t count,
                 int64_t total, ReceivedBody& received) {
  // With done 100 and count 50, the loop runs until done is 150; total only scales the progress.
  const int64_t end = done + count;
  ProgressPace pace(total);
  while (done < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - done, ChunkHasher::kChunkSize));
    uint8_t* chunk = ctx.Hasher.NextBuffer();
    ctx.Source.ReadBody(chunk, n);
    ctx.Received += n;
    target.Write(chunk, n);
    KeepHead(received, chunk, n);
    done += static_cast<int64_t>(n);
    // Commit comes last because it gives the buffer up to the hasher.
    ctx.Hasher.Commit(n);
    if (!pace.Due(done)) continue;
    if (ctx.Hooks.ProgressChanged)
      ctx.Hooks.ProgressChanged(static_cast<long double>(done) / static_cast<long double>(total));
  }
}

bool HashPrefix(TransferContext& ctx, const std::string& part, int64_t size,
                ReceivedBody& received) {
  InputFile in;
  if (!in.Open(part)) return false;
  int64_t done = 0;
  while (done < size) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(size - done, ChunkHasher::kChunkSize));
    uint8_t* chunk = ctx.Hasher.NextBuffer();
    size_t got = 0;
    // A read may return less than asked, so the chunk is filled over several.
    while (got < want) {
      const int64_t n = in.Read(chunk + got, want - got);
      if (n <= 0) {
        // The borrowed buffer is committed even on failure, leaving a digest of fewer than size
        // bytes.
        ctx.Hasher.Commit(got);
        return false;
      }
      got += static_cast<size_t>(n);
    }
    KeepHead(received, chunk, got);
    done += static_cast<int64_t>(got);
    ctx.Hasher.Commit(got);
  }
  return true;
}

}  // namespace qv
