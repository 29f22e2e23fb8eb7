#include "upgrade/check/digest_cache.h"

#include <cstring>

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "upgrade/check/stamp_reference.h"
#include "upgrade/crypto/crypto.h"

namespace qv {
namespace {

// Layout: magic, version, entry count, the entries, then BLAKE2b-256 of all
// that precedes it. Integers are little-endian. An entry: name length (u32)
// and name, size, modification and change times (i64), inode and device
// (u64), a byte of digest flags, then the digests it flags: MD5, BLAKE2b-256,
// then a root's block size (u32) and root.
constexpr std::string_view kMagic = "QVDIGEST";
// Version 1 entered files changed before a read by the system clock, which
// a file system with whole-second times can stamp a later change alike:
// its entries are not trusted. Version 2 had no roots; its entries are
// dropped with it, as a check of a folder that needs roots reads every file.
constexpr uint32_t kVersion = 3;
constexpr size_t kChecksumSize = sizeof(Hash256);
constexpr uint32_t kMaxNameLength = 4096;
constexpr size_t kMaxCacheBytes = size_t{256} << 20;
enum : uint8_t { kHasMd5 = 1, kHasBlake2b = 2, kHasRoot = 4 };

void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// Reads fields front to back; any read past the end fails every later one.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Take(void* out, size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool U64(uint64_t& v) {
    uint8_t b[8];
    if (!Take(b, 8)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return true;
  }
  bool U32(uint32_t& v) {
    uint64_t wide = 0;
    uint8_t b[4];
    if (!Take(b, 4)) return false;
    for (int i = 3; i >= 0; --i) wide = (wide << 8) | b[i];
    v = static_cast<uint32_t>(wide);
    return true;
  }
  bool I64(int64_t& v) {
    uint64_t u = 0;
    if (!U64(u)) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

bool ReadEntry(Reader& in, std::string& name, DigestCacheEntry& e) {
  uint32_t length = 0;
  if (!in.U32(length) || length == 0 || length > kMaxNameLength) return false;
  name.resize(length);
  uint8_t flags = 0;
  if (!in.Take(name.data(), length) || name.find('\0') != std::string::npos) return false;
  FileIdentity& id = e.Identity;
  id.Regular = true;
  if (!in.I64(id.Size) || !in.I64(id.ModifiedNs) || !in.I64(id.ChangedNs) || !in.U64(id.Inode) ||
      !in.U64(id.Device) || !in.Take(&flags, 1))
    return false;
  if (id.Size < 0 || (flags & ~(kHasMd5 | kHasBlake2b | kHasRoot)) != 0) return false;
  e.HasMd5 = (flags & kHasMd5) != 0;
  e.HasBlake2b = (flags & kHasBlake2b) != 0;
  e.HasRoot = (flags & kHasRoot) != 0;
  return (!e.HasMd5 || in.Take(e.Md5.data(), e.Md5.size())) &&
         (!e.HasBlake2b || in.Take(e.Blake2b.data(), e.Blake2b.size())) &&
         (!e.HasRoot || (in.U32(e.RootBlockSize) && e.RootBlockSize != 0 &&
                         in.Take(e.Root.data(), e.Root.size())));
}

}  // namespace

bool DigestCacheEntry::SetDigest(DigestKind kind, const std::string& hex, uint32_t blockSize) {
  if (kind == DigestKind::BlockRoot) {
    std::array<uint8_t, 32> root{};
    if (blockSize == 0 || !FromHex(hex, root.data(), root.size())) return false;
    Root = root;
    RootBlockSize = blockSize;
    HasRoot = true;
    return true;
  }
  uint8_t* out = kind == DigestKind::Md5 ? Md5.data() : Blake2b.data();
  const size_t n = kind == DigestKind::Md5 ? Md5.size() : Blake2b.size();
  if (!FromHex(hex, out, n)) return false;
  (kind == DigestKind::Md5 ? HasMd5 : HasBlake2b) = true;
  return true;
}

std::optional<std::string> DigestCacheEntry::Digest(DigestKind kind, uint32_t blockSize) const {
  if (kind == DigestKind::BlockRoot) {
    // A root in other blocks is another digest altogether.
    if (!HasRoot || blockSize != RootBlockSize) return std::nullopt;
    return ToHex(Root.data(), Root.size());
  }
  if (kind == DigestKind::Md5) {
    if (!HasMd5) return std::nullopt;
    return ToHex(Md5.data(), Md5.size());
  }
  if (!HasBlake2b) return std::nullopt;
  return ToHex(Blake2b.data(), Blake2b.size());
}

DigestCache DigestCache::Parse(std::string_view bytes, const FileIdentity& file) {
  if (bytes.size() < kMagic.size() + 8 + kChecksumSize) return {};
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumSize);
  const Hash256 sum = Blake2b256Of(body.data(), body.size());
  if (!ConstantTimeEqual(sum.data(), bytes.data() + body.size(), sum.size())) return {};
  Reader in(body);
  char magic[kMagic.size()];
  uint32_t version = 0;
  uint32_t count = 0;
  if (!in.Take(magic, sizeof magic) || std::string_view(magic, sizeof magic) != kMagic ||
      !in.U32(version) || version != kVersion || !in.U32(count))
    return {};
  DigestCache cache;
  cache.written_ = file;
  std::string name;
  for (uint32_t i = 0; i < count; ++i) {
    DigestCacheEntry entry;
    if (!ReadEntry(in, name, entry) || !cache.entries_.emplace(name, entry).second) return {};
  }
  if (!in.AtEnd()) return {};
  return cache;
}

std::string DigestCache::Serialize() const {
  std::string out(kMagic);
  PutU32(out, kVersion);
  PutU32(out, static_cast<uint32_t>(entries_.size()));
  for (const auto& [name, e] : entries_) {
    PutU32(out, static_cast<uint32_t>(name.size()));
    out += name;
    PutU64(out, static_cast<uint64_t>(e.Identity.Size));
    PutU64(out, static_cast<uint64_t>(e.Identity.ModifiedNs));
    PutU64(out, static_cast<uint64_t>(e.Identity.ChangedNs));
    PutU64(out, e.Identity.Inode);
    PutU64(out, e.Identity.Device);
    out += static_cast<char>((e.HasMd5 ? kHasMd5 : 0) | (e.HasBlake2b ? kHasBlake2b : 0) |
                             (e.HasRoot ? kHasRoot : 0));
    if (e.HasMd5) out.append(reinterpret_cast<const char*>(e.Md5.data()), e.Md5.size());
    if (e.HasBlake2b) out.append(reinterpret_cast<const char*>(e.Blake2b.data()), e.Blake2b.size());
    if (e.HasRoot) {
      PutU32(out, e.RootBlockSize);
      out.append(reinterpret_cast<const char*>(e.Root.data()), e.Root.size());
    }
  }
  const Hash256 sum = Blake2b256Of(out.data(), out.size());
  out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
  return out;
}

const DigestCacheEntry* DigestCache::Lookup(const std::string& name,
                                            const FileIdentity& now) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  const FileIdentity& was = it->second.Identity;
  if (!now.Regular || !(now == was)) return nullptr;
  // Entered only when stamped before the check began, so before the cache
  // was written; anything else did not come from a sound check.
  if (!StampedBefore(was, written_)) return nullptr;
  return &it->second;
}

void DigestCache::Put(const std::string& name, const DigestCacheEntry& entry) {
  entries_.insert_or_assign(name, entry);
}

DigestCache LoadDigestCache(const std::string& path) {
  const auto seen = LStatIdentity(path);
  if (!seen || !seen->Regular || seen->Size > static_cast<int64_t>(kMaxCacheBytes)) return {};
  InputFile file;
  if (!file.Open(path)) return {};
  const auto opened = file.Identity();
  std::string bytes;
  if (!opened || !(*opened == *seen) || !file.ReadRest(bytes, kMaxCacheBytes + 1) ||
      bytes.size() > kMaxCacheBytes)
    return {};
  return DigestCache::Parse(bytes, *opened);
}

bool SaveDigestCache(IFileSystem& fs, const std::string& path, const DigestCache& cache) {
  try {
    WriteFileAtomically(fs, path, cache.Serialize(), UnderUmask(0644));
    return true;
  } catch (const std::exception&) {
    // A folder that cannot be written gets no cache; the next check reads every file.
    return false;
  }
}

}  // namespace qv
