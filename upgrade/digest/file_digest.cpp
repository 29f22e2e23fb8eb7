#include "upgrade/digest/file_digest.h"

#include <optional>

#include "common/md5.h"
#include "platform/input_file.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/digest/block_root.h"

namespace qv {
namespace {

// Each read is a system call, and a costly one on Windows: a large read
// hashes the same bytes with far fewer of them.
constexpr size_t kDigestReadSize = 256 << 10;

// One running digest of any kind.
class RunningDigest {
 public:
  RunningDigest(DigestKind kind, uint32_t blockSize) : kind_(kind) {
    if (kind_ == DigestKind::Md5)
      MD5Init(md5_);
    else if (kind_ == DigestKind::Blake2b256)
      blake_.emplace();
    else
      root_.emplace(blockSize);
  }
  void Update(const uint8_t* data, size_t n) {
    if (kind_ == DigestKind::Md5)
      MD5Update(md5_, data, static_cast<uint32_t>(n));
    else if (blake_)
      blake_->Update(data, n);
    else
      root_->Update(data, n);
  }
  std::string Final() {
    if (kind_ == DigestKind::Md5) return MD5Final(md5_);
    const Hash256 hash = blake_ ? blake_->Final() : root_->Final();
    return ToHex(hash.data(), hash.size());
  }

 private:
  DigestKind kind_;
  TMD5Context md5_{};
  std::optional<Blake2b256> blake_;      // made only for BLAKE2b
  std::optional<BlockRootHasher> root_;  // made only for a block root
};

}  // namespace

FileDigest DigestFile(const std::string& path, DigestKind kind, uint32_t blockSize) {
  FileDigest out;
  // A root in blocks of nothing would never end.
  if (kind == DigestKind::BlockRoot && blockSize == 0) return out;
  InputFile file;
  if (!file.Open(path)) return out;
  out.Before = file.Identity();
  if (!out.Before) return out;
  int64_t remaining = out.Before->Size;
  RunningDigest digest(kind, blockSize);
  alignas(64) static thread_local uint8_t buffer[kDigestReadSize];
  while (remaining > 0) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) return out;
    if (got == 0) break;  // the file shrank: its end is where the digest ends
    remaining -= got;
    digest.Update(buffer, static_cast<size_t>(got));
  }
  out.After = file.Identity();
  out.Digest = digest.Final();
  return out;
}

}  // namespace qv
