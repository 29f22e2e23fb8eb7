#include "server/digest_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/md5.h"
#include "server/printable.h"
#include "server/publish_error.h"

namespace qv::server {
namespace {

// "" when the digest holds; otherwise why not.
std::string DigestOne(const FoundFile& file, DigestFunction fn, std::string& digest) {
  digest = fn(file.path);
  if (digest.empty()) return "cannot be read";
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0 || !(FileStamp::Of(st) == file.stamp))
    return "changed while it was read; publish again";
  return {};
}

}  // namespace

std::vector<std::string> DigestAll(const std::vector<FoundFile>& files, unsigned threads,
                                   DigestFunction digest) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(files.size(), 1)));
  std::vector<std::string> digests(files.size());
  std::vector<std::string> failures(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++)
      failures[i] = DigestOne(files[i], digest, digests[i]);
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
