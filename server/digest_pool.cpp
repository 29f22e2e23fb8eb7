#include "server/digest_pool.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/md5.h"
#include "platform/input_file.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "upgrade/signature.h"

namespace qv::server {
namespace {

// Both digests from one read of the file; false when it cannot be read.
bool DigestFile(const std::string& path, bool withBlake2b, FileDigests& out) {
  InputFile file;
  if (!file.Open(path)) return false;
  TMD5Context md5;
  MD5Init(md5);
  crypto_generichash_state blake;
  crypto_generichash_init(&blake, nullptr, 0, sizeof(FileHash));
  alignas(64) unsigned char buffer[65536];
  int64_t got;
  while ((got = file.Read(buffer, sizeof buffer)) > 0) {
    MD5Update(md5, buffer, static_cast<uint32_t>(got));
    if (withBlake2b)
      crypto_generichash_update(&blake, buffer, static_cast<unsigned long long>(got));
  }
  if (got < 0) return false;
  out.md5 = MD5Final(md5);
  if (withBlake2b) {
    FileHash hash{};
    crypto_generichash_final(&blake, hash.data(), hash.size());
    out.blake2b = ToHex(hash.data(), hash.size());
  }
  return true;
}

// "" when the digests hold; otherwise why not.
std::string DigestOne(const FoundFile& file, bool withBlake2b, FileDigests& digests) {
  if (!DigestFile(file.path, withBlake2b, digests)) return "cannot be read";
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0 || !(FileStamp::Of(st) == file.stamp))
    return "changed while it was read; publish again";
  return {};
}

}  // namespace

std::vector<FileDigests> DigestAll(const std::vector<FoundFile>& files, unsigned threads,
                                   bool withBlake2b) {
  if (withBlake2b && sodium_init() < 0) throw PublishError("the crypto library cannot start");
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(files.size(), 1)));
  std::vector<FileDigests> digests(files.size());
  std::vector<std::string> failures(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++)
      failures[i] = DigestOne(files[i], withBlake2b, digests[i]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  for (size_t i = 0; i < files.size(); ++i)
    if (!failures[i].empty())
      throw PublishError(Printable(files[i].name, 4096) + ": " + failures[i]);
  return digests;
}

}  // namespace qv::server
