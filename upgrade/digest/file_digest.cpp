#include "upgrade/digest/file_digest.h"

#include <sodium.h>

#include "common/md5.h"
#include "platform/input_file.h"
#include "upgrade/signed/signature.h"

namespace qv {
namespace {

// One running digest of either kind.
class RunningDigest {
 public:
  explicit RunningDigest(DigestKind kind) : kind_(kind) {
    if (kind_ == DigestKind::Md5)
      MD5Init(md5_);
    else
      crypto_generichash_init(&blake_, nullptr, 0, sizeof(FileHash));
  }
  void Update(const uint8_t* data, size_t n) {
    if (kind_ == DigestKind::Md5)
      MD5Update(md5_, data, static_cast<uint32_t>(n));
    else
      crypto_generichash_update(&blake_, data, n);
  }
  std::string Final() {
    if (kind_ == DigestKind::Md5) return MD5Final(md5_);
    FileHash hash{};
    crypto_generichash_final(&blake_, hash.data(), hash.size());
    return ToHex(hash.data(), hash.size());
  }

 private:
  DigestKind kind_;
  TMD5Context md5_{};
  crypto_generichash_state blake_{};
};

}  // namespace

FileDigest DigestFile(const std::string& path, DigestKind kind) {
  FileDigest out;
  InputFile file;
  if (!file.Open(path)) return out;
  out.Before = file.Identity();
  if (!out.Before) return out;
  int64_t remaining = out.Before->Size;
  RunningDigest digest(kind);
  alignas(64) uint8_t buffer[kMD5ReadSize];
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
