#include "upgrade/check/local_comparison.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>

#include "common/file_helpers.h"
#include "platform/input_file.h"
#include "platform/parallel.h"
#include "upgrade/check/stamp_reference.h"
#include "upgrade/digest/block_hashes.h"
#include "upgrade/digest/block_root.h"
#include "upgrade/digest/stretched_root.h"

namespace qv {
namespace {

// Entries compared at once: enough to keep every core busy to the end of a
// batch, few enough that memory does not grow with the manifest.
constexpr size_t kBatchSize = 4096;
// Each thread reads a stretch through this much of its own stack.
constexpr size_t kStretchBuffer = size_t{128} << 10;

}  // namespace

struct LocalComparison::Result {
  bool Current = false;
  std::exception_ptr Error;
  std::optional<DigestCacheEntry> Entry;  // for the refreshed cache
  // A large file whose root is taken in stretches once every entry is prepared.
  std::unique_ptr<StretchedRoot> Stretched;
  const DigestCacheEntry* Known = nullptr;  // what the cache holds for it, other kinds
};

LocalComparison::LocalComparison(unsigned threads, const DigestCache* previous,
                                 DigestCache* refreshed, std::optional<FileIdentity> reference)
    : threads_(std::max(threads, 1u)),
      previous_(previous),
      refreshed_(refreshed),
      reference_(reference) {}

LocalComparison::~LocalComparison() = default;

void LocalComparison::Add(TPendingFile pending, LocalCheck check, std::vector<TPendingFile>& out) {
  pending_.push_back(std::move(pending));
  checks_.push_back(std::move(check));
  if (pending_.size() >= kBatchSize) Finish(out);
}

LocalComparison::Result LocalComparison::Compare(const TPendingFile& pending,
                                                 const LocalCheck& check,
                                                 std::span<uint8_t> buffer) const {
  Result r;
  const std::string& path = pending.Path;
  if (previous_ && check.LinkFree) {
    // The file that an open reaches, not merely the name, must be the one
    // recorded; a file that cannot be opened takes the long way and fails there.
    if (const auto now = OpenedIdentity(path)) {
      r.Known = previous_->Lookup(check.Name, *now);
      const auto digest = r.Known ? r.Known->Digest(check.Kind, check.BlockSize) : std::nullopt;
      if (digest) {
        r.Current = now->Size == check.Size && *digest == check.Expected;
        r.Entry = *r.Known;
        return r;
      }
    }
  }
  if (check.Kind == DigestKind::BlockRoot && check.BlockSize > 0) {
    CompareRoot(path, check, buffer, r);
    return r;
  }
  if (!FileExists(path) || GetFileSize64(path) != check.Size) return r;
  Judge(path, check, DigestFile(path, check.Kind, check.BlockSize), r);
  return r;
}

void LocalComparison::CompareRoot(const std::string& path, const LocalCheck& check,
                                  std::span<uint8_t> buffer, Result& r) const {
  // One open sizes the file and reads it; only a file that does not open
  // takes the way every other kind takes, which lists or raises.
  InputFile file;
  std::optional<FileIdentity> before;
  if (file.Open(path)) before = file.Identity();
  if (!before) {
    if (!FileExists(path) || GetFileSize64(path) != check.Size) return;
  } else if (before->Size != check.Size) {
    return;
  }
  const auto size = static_cast<uint64_t>(check.Size);
  const uint64_t stretch = StretchedRoot::StretchBlocks(size, check.BlockSize, threads_);
  if (before && BlockCount(size, check.BlockSize) <= stretch) {
    // A small file is one task, read in as few reads as the buffer allows.
    Judge(path, check, RootOfOpenFile(file, *before, check.BlockSize, buffer), r);
    return;
  }
  // Read by every thread once every entry is sized, opened again then, so
  // that no more files are open at once than threads read.
  r.Stretched = std::make_unique<StretchedRoot>(path, size, check.BlockSize, stretch);
}

void LocalComparison::Judge(const std::string& path, const LocalCheck& check, const FileDigest& got,
                            Result& r) const {
  r.Current = got.Digest == check.Expected;
  // Remembered only when nothing changed while it was read, the name still
  // leads to that file, and its last change was stamped before the check
  // began, so before the read: a change stamped in the step of the read (a
  // whole second on some file systems) could leave every recorded field as it is.
  if (check.LinkFree && reference_ && !got.Digest.empty() && got.Before && got.After &&
      *got.Before == *got.After && got.Before->Regular && StampedBefore(*got.Before, *reference_)) {
    const auto named = LStatIdentity(path);
    // The digests of other kinds the cache holds for this very file stay.
    DigestCacheEntry entry;
    if (r.Known && r.Known->Identity == *got.Before) entry = *r.Known;
    entry.Identity = *got.Before;
    if (named && *named == *got.Before && entry.SetDigest(check.Kind, got.Digest, check.BlockSize))
      r.Entry = entry;
  }
}

void LocalComparison::Finish(std::vector<TPendingFile>& out) {
  const size_t n = pending_.size();
  std::vector<Result> results(n);
  // An MD5 or BLAKE2b-256 cannot be split: the largest go first, so that no
  // core is left with a large file while the others have finished.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return checks_[a].Size > checks_[b].Size; });
  // No entry after one that raised can change what the check shows.
  std::atomic<size_t> firstError{n};
  auto raised = [&](size_t i) {
    results[i].Error = std::current_exception();
    size_t seen = firstError.load();
    while (i < seen && !firstError.compare_exchange_weak(seen, i)) {
    }
  };
  ParallelForEach(n, threads_, [&](size_t k) {
    const size_t i = order[k];
    if (i > firstError.load(std::memory_order_relaxed)) return;
    try {
      alignas(64) uint8_t buffer[kStretchBuffer];
      results[i] = Compare(pending_[i], checks_[i], buffer);
    } catch (...) {
      raised(i);
    }
  });
  // A block root's blocks can be split: the stretches of every large file
  // are hashed by all threads, one file after the other.
  std::vector<std::pair<size_t, size_t>> stretches;  // entry, stretch
  for (const size_t i : order)
    if (results[i].Stretched)
      for (size_t s = 0; s < results[i].Stretched->Stretches(); ++s) stretches.emplace_back(i, s);
  ParallelForEach(stretches.size(), threads_, [&](size_t k) {
    const auto [i, s] = stretches[k];
    if (i > firstError.load(std::memory_order_relaxed)) return;
    alignas(64) uint8_t buffer[kStretchBuffer];
    if (!results[i].Stretched->Hash(s, buffer)) return;
    try {
      Judge(pending_[i].Path, checks_[i], results[i].Stretched->Result(), results[i]);
    } catch (...) {
      raised(i);
    }
  });
  std::vector<TPendingFile> batch = std::move(pending_);
  std::vector<LocalCheck> checks = std::move(checks_);
  pending_.clear();
  checks_.clear();
  for (size_t i = 0; i < n; ++i) {
    Result& r = results[i];
    if (r.Error) std::rethrow_exception(r.Error);
    if (refreshed_ && r.Entry) refreshed_->Put(checks[i].Name, *r.Entry);
    if (!r.Current) out.push_back(std::move(batch[i]));
  }
}

}  // namespace qv
