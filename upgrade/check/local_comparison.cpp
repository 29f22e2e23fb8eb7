#include "upgrade/check/local_comparison.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>

#include "common/file_helpers.h"
#include "platform/input_file.h"
#include "platform/parallel.h"
#include "upgrade/check/stamp_reference.h"

namespace qv {
namespace {

// Entries compared at once: enough to keep every core busy to the end of a
// batch, few enough that memory does not grow with the manifest.
constexpr size_t kBatchSize = 4096;

}  // namespace

struct LocalComparison::Result {
  bool Current = false;
  std::exception_ptr Error;
  std::optional<DigestCacheEntry> Entry;  // for the refreshed cache
};

LocalComparison::LocalComparison(unsigned threads, const DigestCache* previous,
                                 DigestCache* refreshed, std::optional<FileIdentity> reference)
    : threads_(std::max(threads, 1u)),
      previous_(previous),
      refreshed_(refreshed),
      reference_(reference) {}

void LocalComparison::Add(TPendingFile pending, LocalCheck check, std::vector<TPendingFile>& out) {
  pending_.push_back(std::move(pending));
  checks_.push_back(std::move(check));
  if (pending_.size() >= kBatchSize) Finish(out);
}

LocalComparison::Result LocalComparison::Compare(const TPendingFile& pending,
                                                 const LocalCheck& check) const {
  Result r;
  const std::string& path = pending.Path;
  if (previous_ && check.LinkFree) {
    // The file that an open reaches, not merely the name, must be the one
    // recorded; a file that cannot be opened takes the long way and fails there.
    if (const auto now = OpenedIdentity(path)) {
      const DigestCacheEntry* known = previous_->Lookup(check.Name, *now);
      const auto digest = known ? known->Digest(check.Kind) : std::nullopt;
      if (digest) {
        r.Current = now->Size == check.Size && *digest == check.Expected;
        r.Entry = *known;
        return r;
      }
    }
  }
  if (!FileExists(path) || GetFileSize64(path) != check.Size) return r;
  const FileDigest got = DigestFile(path, check.Kind, check.BlockSize);
  r.Current = got.Digest == check.Expected;
  // Remembered only when nothing changed while it was read, the name still
  // leads to that file, and its last change was stamped before the check
  // began, so before the read: a change stamped in the step of the read (a
  // whole second on some file systems) could leave every recorded field as it is.
  if (check.LinkFree && reference_ && !got.Digest.empty() && got.Before && got.After &&
      *got.Before == *got.After && got.Before->Regular && StampedBefore(*got.Before, *reference_)) {
    const auto named = LStatIdentity(path);
    DigestCacheEntry entry;
    entry.Identity = *got.Before;
    if (named && *named == *got.Before && entry.SetDigest(check.Kind, got.Digest)) r.Entry = entry;
  }
  return r;
}

void LocalComparison::Finish(std::vector<TPendingFile>& out) {
  const size_t n = pending_.size();
  std::vector<Result> results(n);
  // One file's digest cannot be split: the largest go first, so that no core
  // is left with a large file while the others have finished.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return checks_[a].Size > checks_[b].Size; });
  // No entry after one that raised can change what the check shows.
  std::atomic<size_t> firstError{n};
  ParallelForEach(n, threads_, [&](size_t k) {
    const size_t i = order[k];
    if (i > firstError.load(std::memory_order_relaxed)) return;
    try {
      results[i] = Compare(pending_[i], checks_[i]);
    } catch (...) {
      results[i].Error = std::current_exception();
      size_t seen = firstError.load();
      while (i < seen && !firstError.compare_exchange_weak(seen, i)) {
      }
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
