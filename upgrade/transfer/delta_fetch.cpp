#include "upgrade/transfer/delta_fetch.h"

#include <algorithm>
#include <optional>

#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/parallel.h"
#include "platform/text_lines.h"
#include "upgrade/delta/block_assembly.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/transfer/body_receiver.h"
#include "upgrade/transfer/progress_pace.h"

namespace qv {
namespace {

// Below this a copy is scanned on one thread: starting more costs more than
// they save.
constexpr uint64_t kSplitScanSize = uint64_t{16} << 20;

// A local file to take blocks from; empty when there is no regular file.
class LocalCopy {
 public:
  LocalCopy(IFileSystem& fs, const std::string& path) {
    // A link is never followed: what it points to is not this folder's.
    if (fs.KindOf(path) != EntryKind::File) return;
    file_.emplace();
    if (file_->Open(path)) source_.emplace(*file_);
  }
  IRandomSource& Source() { return source_ ? static_cast<IRandomSource&>(*source_) : empty_; }
  uint64_t Size() const { return source_ ? source_->Size() : 0; }
  /// Some systems refuse to replace a file that is open.
  void Close() {
    source_.reset();
    file_.reset();
  }

 private:
  std::optional<InputFile> file_;
  std::optional<FileByteSource> source_;
  MemoryByteSource empty_{std::string_view()};
};

// The missing ranges as one stream: asked for in requests of at most
// wire::kMaxRanges ranges, each sent when the bytes before it are taken.
class MissingRanges : public IByteStream {
 public:
  MissingRanges(TransferContext& ctx, const DeltaPlan& plan, const std::string& name)
      : ctx_(ctx), ranges_(plan.missing), name_(name), fileSize_(plan.fileSize) {}

  int64_t Read(void* buf, size_t n) override {
    if (left_ == 0 && !Ask()) return -1;
    n = static_cast<size_t>(std::min<uint64_t>(n, left_));
    ctx_.Source.ReadBody(buf, n);
    ctx_.Received += n;
    left_ -= n;
    return static_cast<int64_t>(n);
  }

  /// Reads what the request in flight still carries, so that the source
  /// can go on with the next request.
  void Drain() {
    char sink[16384];
    while (left_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, sizeof sink));
      ctx_.Source.ReadBody(sink, n);
      ctx_.Received += n;
      left_ -= n;
    }
  }

  /// Why the stream ended early; Coming while it has not.
  const SourceAnswer& answer() const { return answer_; }

 private:
  bool Ask() {
    // The build wants more than the plan asks for: never from this stream.
    if (next_ >= ranges_.size()) {
      answer_ = {FailureKind::Rejected, {}};
      return false;
    }
    const size_t count = std::min<size_t>(ranges_.size() - next_, wire::kMaxRanges);
    const std::vector<wire::ByteRange> batch(
        ranges_.begin() + static_cast<ptrdiff_t>(next_),
        ranges_.begin() + static_cast<ptrdiff_t>(next_ + count));
    next_ += count;
    answer_ = ctx_.Source.RequestRanges(batch, name_, fileSize_);
    if (!answer_.Coming()) return false;
    for (const wire::ByteRange& r : batch) left_ += r.length;
    return left_ > 0;
  }

  TransferContext& ctx_;
  const std::vector<wire::ByteRange>& ranges_;
  const std::string& name_;
  uint64_t fileSize_;
  size_t next_ = 0;
  uint64_t left_ = 0;
  SourceAnswer answer_;
};

}  // namespace

DeltaFetch::Outcome DeltaFetch::Fetch(const TPendingFile& pending, const std::string& swap,
                                      bool newFolders, const SignedIndex* signedIndex) {
  IFileSystem& fs = ctx_.Fs;
  const std::string& target = pending.Path;
  const int64_t size = pending.Object->FileSize;
  ChunkHasher::Rule kind;
  const std::string expected = ExpectedDigest(pending, kind);
  // Without a digest nothing could tell a wrong index from a right one.
  if (size < wire::kMinIndexedSize || (expected.empty() && !signedIndex)) return Outcome::NotUsed;
  if (signedIndex) kind = ChunkHasher::Rule(signedIndex->Hashes, 0);
  // What a cut download left comes first: it is most likely this very file.
  LocalCopy part(fs, target + kPartSuffix);
  LocalCopy old(fs, target);
  if (part.Size() == 0 && old.Size() == 0) return Outcome::NotUsed;
  std::optional<BlockIndex> fetched;
  if (!signedIndex)
    fetched = ctx_.Source.FetchBlockIndex(pending.Object->FileName, static_cast<uint64_t>(size),
                                          ctx_.Received);
  const BlockIndex* index = signedIndex ? &signedIndex->Index : fetched ? &*fetched : nullptr;
  if (!index) return Outcome::NotUsed;
  ConcatSource copies(part.Source(), old.Source());
  const unsigned threads = copies.Size() >= kSplitScanSize ? std::min(CoreCount(), 4u) : 1;
  const std::optional<DeltaPlan> plan = MatchBlocksOnThreads(
      *index, copies, threads, nullptr, ctx_.Hooks.StopFlag, signedIndex != nullptr);
  if (ctx_.Stopped()) return Outcome::Stopped;
  if (!plan || plan->reusedBytes == 0) return Outcome::NotUsed;

  const std::string temp = target + kTempSuffix;
  std::unique_ptr<IOutputFile> file;
  try {
    file = fs.CreateFile(temp, ctx_.Folder);
  } catch (const EFCreateError&) {
    ctx_.FailFile(target, FailureKind::LocalWrite);
    return Outcome::Done;
  }
  MissingRanges missing(ctx_, *plan, pending.Object->FileName);
  ProgressPace pace(size);
  auto progress = [&](uint64_t written) {
    if (!pace.Due(static_cast<int64_t>(written)) || !ctx_.Hooks.ProgressChanged) return;
    ctx_.Hooks.ProgressChanged(static_cast<long double>(written) / static_cast<long double>(size));
  };
  try {
    const AssemblyResult result = AssembleFile(*plan, copies, missing, *file, ctx_.Hasher, kind,
                                               progress, ctx_.Hooks.StopFlag);
    // Stopped: nothing built is kept, and the rest of the reply in flight
    // is left to the closed connection.
    if (result.status == AssemblyResult::kStopped || ctx_.Stopped()) {
      file.reset();
      fs.DeleteFile(temp);
      return Outcome::Stopped;
    }
    if (result.status == AssemblyResult::kStreamFailed) {
      file.reset();
      fs.DeleteFile(temp);
      ctx_.FailRequest(missing.answer(), target);
      return Outcome::Done;
    }
    // A copy that could not be read, or a result that is not the release's:
    // nothing of it is kept, and the file comes whole instead.
    if (result.status == AssemblyResult::kSourceFailed ||
        (!signedIndex && !SameTextAscii(result.digest, expected))) {
      missing.Drain();
      file.reset();
      fs.DeleteFile(temp);
      return Outcome::Mismatch;
    }
    // Checked block by block: a block a copy or the reply got wrong is asked
    // for once more, and the copies stay trusted for the rest.
    if (signedIndex) {
      const std::vector<uint64_t> failed = ctx_.Hasher.FailedBlocks();
      if (!failed.empty() && !RepairBlocks(ctx_, pending, signedIndex->Hashes, failed, *file)) {
        file.reset();
        fs.DeleteFile(temp);
        return Outcome::Done;
      }
    }
    ctx_.Reused += result.reusedBytes;
    part.Close();
    old.Close();
    placement_.Install(pending, *file, temp, swap, newFolders, result.head);
  } catch (...) {
    // The old copy and the part are untouched; only the new file goes.
    file.reset();
    fs.DeleteFile(temp);
    throw;
  }
  return Outcome::Done;
}

}  // namespace qv
