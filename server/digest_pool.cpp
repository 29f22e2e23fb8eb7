#include "server/digest_pool.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "common/md5.h"
#include "common/wire.h"
#include "platform/input_file.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/digest/block_root.h"

namespace qv::server {
namespace {

// What one read of a file for its digests takes beside MD5.
struct DigestPlan {
  bool blake2b = false;
  uint32_t rootBlockSize = 0;  // 0: no root in this read
};

// Every digest from one read of the file; false when it cannot be read.
bool DigestFile(const std::string& path, const DigestPlan& plan, FileDigests& out) {
  InputFile file;
  if (!file.Open(path)) return false;
  TMD5Context md5;
  MD5Init(md5);
  std::optional<Blake2b256> blake;
  if (plan.blake2b) blake.emplace();
  std::optional<BlockRootHasher> root;
  if (plan.rootBlockSize != 0) root.emplace(plan.rootBlockSize);
  alignas(64) unsigned char buffer[65536];
  int64_t got;
  while ((got = file.Read(buffer, sizeof buffer)) > 0) {
    MD5Update(md5, buffer, static_cast<uint32_t>(got));
    if (blake) blake->Update(buffer, static_cast<size_t>(got));
    if (root) root->Update(buffer, static_cast<size_t>(got));
  }
  if (got < 0) return false;
  out.md5 = MD5Final(md5);
  if (blake) {
    const Hash256 hash = blake->Final();
    out.blake2b = ToHex(hash.data(), hash.size());
  }
  if (root) out.blockRoot = root->Final();
  return true;
}

// "" when the digests hold; otherwise why not.
std::string DigestOne(const FoundFile& file, const DigestPlan& plan, FileDigests& digests) {
  if (!DigestFile(file.path, plan, digests)) return "cannot be read";
  if (!StillStamped(file.path, file.stamp)) return kChangedWhileRead;
  return {};
}

uint32_t RootBlockSize(const DigestOptions& options, size_t i) {
  return i < options.rootBlockSizes.size() ? options.rootBlockSizes[i] : 0;
}

// A file is indexed when its replies are kept or its root comes from the
// index pass, which hashes every block anyway.
std::optional<IndexPlan> PlanIndex(const FoundFile& file, const DigestOptions& options, size_t i) {
  if (!IsIndexed(file.stamp.size)) return std::nullopt;
  const uint32_t rootSize = RootBlockSize(options, i);
  if (!options.blockIndexes && rootSize == 0) return std::nullopt;
  if (rootSize != 0) return IndexPlan{rootSize, true, options.blockIndexes};
  return IndexPlan{wire::IndexBlockSize(static_cast<uint64_t>(file.stamp.size)), false, true};
}

DigestPlan PlanDigests(const FoundFile& file, const DigestOptions& options, size_t i) {
  const bool rootInIndex = IsIndexed(file.stamp.size);
  return {options.withBlake2b, rootInIndex ? 0 : RootBlockSize(options, i)};
}

// A kept index serves only when built the way this publish builds: same
// block size, and hashed exactly when this release wants hashes (an unsigned
// release must not answer command 6 from a signed one's index).
const KnownIndex* UsableKnown(const DigestOptions& options, const std::optional<IndexPlan>& plan,
                              size_t i) {
  if (!plan || !plan->replies || i >= options.knownIndexes.size()) return nullptr;
  const KnownIndex& known = options.knownIndexes[i];
  if (!known.index || known.index->blockSize != plan->blockSize ||
      known.index->root.has_value() != plan->hashed)
    return nullptr;
  return &known;
}

enum class TaskKind { Digests, Index };

struct Task {
  size_t file;
  TaskKind kind;
};

// Largest first: the last task to start is a small one, so no thread is left
// alone with a large file at the end.
std::vector<Task> PlanTasks(const std::vector<FoundFile>& files,
                            const std::vector<std::optional<IndexPlan>>& plans,
                            const std::vector<const KnownIndex*>& known) {
  std::vector<Task> tasks;
  tasks.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    tasks.push_back({i, TaskKind::Digests});
    if (plans[i] && known[i] == nullptr) tasks.push_back({i, TaskKind::Index});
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
  std::vector<std::optional<IndexPlan>> plans(files.size());
  std::vector<const KnownIndex*> known(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    plans[i] = PlanIndex(files[i], options, i);
    known[i] = UsableKnown(options, plans[i], i);
  }
  const std::vector<Task> tasks = PlanTasks(files, plans, known);
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<FileDigests> digests(files.size());
  // Apart per kind: both tasks of one file may fail at once.
  std::vector<std::string> digestFailures(files.size());
  std::vector<std::string> indexFailures(files.size());
  auto index = [&](size_t i) {
    indexFailures[i] = IndexFile(files[i], *plans[i], digests[i].blockIndex);
  };
  RunTasks(tasks, threads, [&](const Task& task) {
    const size_t i = task.file;
    if (task.kind == TaskKind::Digests)
      digestFailures[i] = DigestOne(files[i], PlanDigests(files[i], options, i), digests[i]);
    else
      index(i);
  });
  // A stamp can stay while the content changes (a file system with coarse
  // times, a clock set back): a kept index must match the fresh digest.
  std::vector<Task> stale;
  for (size_t i = 0; i < files.size(); ++i) {
    if (known[i] == nullptr || !digestFailures[i].empty()) continue;
    if (known[i]->md5 == digests[i].md5)
      digests[i].blockIndex = known[i]->index;
    else
      stale.push_back({i, TaskKind::Index});
  }
  RunTasks(stale, threads, [&](const Task& task) { index(task.file); });
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& failure = digestFailures[i].empty() ? indexFailures[i] : digestFailures[i];
    if (!failure.empty()) throw PublishError(Printable(files[i].name, 4096) + ": " + failure);
    if (plans[i] && plans[i]->hashed) digests[i].blockRoot = digests[i].blockIndex->root;
    // Only the root was wanted: the index is not kept.
    if (!options.blockIndexes) digests[i].blockIndex.reset();
  }
  return digests;
}

}  // namespace qv::server
