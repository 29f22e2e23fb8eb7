// What the pieces of one run's transfer share: where bytes come from and go,
// the hashing thread, what the front end is told, and how the current file
// went.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_system.h"
#include "upgrade/digest/chunk_hasher.h"
#include "upgrade/release/failure_kind.h"
#include "upgrade/source/release_source.h"

namespace qv {

/// What the transfer tells its driver, on the transfer's thread.
struct TransferHooks {
  std::function<void()> FileStarted;
  /// The fraction of the current file in place so far, as it moves.
  std::function<void(long double)> ProgressChanged;
  std::function<void()> FileFinished;
  /// Set from any thread to end the run; looked at where only local files
  /// are worked on (a request under way ends by the source's Stop).
  const std::atomic<bool>* StopFlag = nullptr;
};

/// How the current file went: Kind None while nothing failed.
struct TransferFailure {
  FailureKind Kind = FailureKind::None;
  std::string Text;
};

struct TransferContext {
  IReleaseSource& Source;
  IFileSystem& Fs;
  /// The program folder, ending with "/": new files are created below it.
  const std::string& Folder;
  ChunkHasher& Hasher;
  const TransferHooks& Hooks;
  /// Body and index bytes from the source, and bytes taken from local
  /// copies instead; both grow as bytes move.
  uint64_t& Received;
  uint64_t& Reused;
  TransferFailure Failure;

  bool Failed() const { return Failure.Kind != FailureKind::None; }
  bool Stopped() const { return Hooks.StopFlag && Hooks.StopFlag->load(); }
  void Fail(FailureKind kind, std::string text) { Failure = {kind, std::move(text)}; }
  /// "校验失败!" for a body that is not the release's (Rejected), else "创建失败!".
  void FailFile(const std::string& target, FailureKind why);
  /// A request that did not come to its bytes: a reply for other bytes is
  /// a body that is not the release's.
  void FailRequest(const SourceAnswer& answer, const std::string& target);
};

}  // namespace qv
