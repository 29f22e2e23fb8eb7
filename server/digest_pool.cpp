#include "server/digest_pool.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "common/md5.h"
#include "platform/input_file.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "upgrade/crypto/crypto.h"

namespace qv::server {
namespace {

// Both digests from one read of the file; false when it cannot be read.
bool DigestFile(const std::string& path, bool withBlake2b, FileDigests& out) {
  InputFile file;
  if (!file.Open(path)) return false;
  TMD5Context md5;
  MD5Init(md5);
  std::optional<Blake2b256> blake;
  if (withBlake2b) blake.emplace();
  alignas(64) unsigned char buffer[65536];
  int64_t got;
  while ((got = file.Read(buffer, sizeof buffer)) > 0) {
    MD5Update(md5, buffer, static_cast<uint32_t>(got));
    if (blake) blake->Update(buffer, static_cast<size_t>(got));
  }
  if (got < 0) return false;
  out.md5 = MD5Final(md5);
  if (blake) {
    const Hash256 hash = blake->Final();
    out.blake2b = ToHex(hash.data(), hash.size());
  }
  return true;
}

// "" when the digests hold; otherwise why not.
std::string DigestOne(const FoundFile& file, bool withBlake2b, FileDigests& digests) {
  if (!DigestFile(file.path, withBlake2b, digests)) return "cannot be read";
  if (!StillStamped(file.path, file.stamp)) return kChangedWhileRead;
  return {};
}

enum class TaskKind { Digests, Index };

struct Task {
  size_t file;
  TaskKind kind;
};

// Largest first: the last task to start is a small one, so no thread is left
// alone with a large file at the end.
std::vector<Task> PlanTasks(const std::vector<FoundFile>& files, const DigestOptions& options) {
  std::vector<Task> tasks;
  tasks.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    tasks.push_back({i, TaskKind::Digests});
    const bool known = i < options.knownIndexes.size() && options.knownIndexes[i].index;
    if (options.blockIndexes && !known && IsIndexed(files[i].stamp.size))
      tasks.push_back({i, TaskKind::Index});
  }
  std::stable_sort(tasks.begin(), tasks.end(), [&files](const Task& a, const Task& b) {
    return files[a.file].stamp.size > files[b.file].stamp.size;
  });
  return tasks;
}

// Runs every task on up to threads threads, each taking the next one left.
template <typename Run>
void RunTasks(const std::vector<Task>& tasks, unsigned threads, const Run& run) {
  if (tasks.empty()) return;
  threads = static_cast<unsigned>(std::min<size_t>(threads, tasks.size()));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t t = next++; t < tasks.size(); t = next++) run(tasks[t]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace

std::vector<FileDigests> DigestAll(const std::vector<FoundFile>& files,
                                   const DigestOptions& options) {
  if (options.withBlake2b && !CryptoReady()) throw PublishError("the crypto library cannot start");
  const std::vector<Task> tasks = PlanTasks(files, options);
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<FileDigests> digests(files.size());
  // Apart per kind: both tasks of one file may fail at once.
  std::vector<std::string> digestFailures(files.size());
  std::vector<std::string> indexFailures(files.size());
  RunTasks(tasks, threads, [&](const Task& task) {
    const size_t i = task.file;
    if (task.kind == TaskKind::Digests)
      digestFailures[i] = DigestOne(files[i], options.withBlake2b, digests[i]);
    else
      indexFailures[i] = IndexFile(files[i], digests[i].blockIndex);
  });
  // A stamp can stay while the content changes (a file system with coarse
  // times, a clock set back): a kept index must match the fresh digest.
  std::vector<Task> stale;
  for (size_t i = 0; i < options.knownIndexes.size() && i < files.size(); ++i) {
    const KnownIndex& known = options.knownIndexes[i];
    if (!options.blockIndexes || !known.index || !digestFailures[i].empty()) continue;
    if (known.md5 == digests[i].md5)
      digests[i].blockIndex = known.index;
    else
      stale.push_back({i, TaskKind::Index});
  }
  RunTasks(stale, threads, [&](const Task& task) {
    indexFailures[task.file] = IndexFile(files[task.file], digests[task.file].blockIndex);
  });
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& failure = digestFailures[i].empty() ? indexFailures[i] : digestFailures[i];
    if (!failure.empty()) throw PublishError(Printable(files[i].name, 4096) + ": " + failure);
  }
  return digests;
}

}  // namespace qv::server
