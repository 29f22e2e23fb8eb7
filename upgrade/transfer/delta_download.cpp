// Block deltas: a pending file with a local copy (its old version, or what a
// cut download left) is built from the blocks that copy holds, found by the
// server's block index, and from the rest, asked for by ranges. The index is
// never trusted: the whole file must match its digest before it takes its
// place, and a file that does not is fetched whole once.
#include <algorithm>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/input_file.h"
#include "platform/parallel.h"
#include "platform/text_lines.h"
#include "upgrade/delta/block_assembly.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/run/quorvane_upgrade.h"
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
  MissingRanges(TQuorvaneUpgrade& upgrade, const DeltaPlan& plan, const std::string& name)
      : upgrade_(upgrade), ranges_(plan.missing), name_(name), fileSize_(plan.fileSize) {}

  int64_t Read(void* buf, size_t n) override {
    if (left_ == 0 && !Ask()) return -1;
    n = static_cast<size_t>(std::min<uint64_t>(n, left_));
    upgrade_.Client->ReadBuffer(buf, n);
    upgrade_.BytesReceived += n;
    left_ -= n;
    return static_cast<int64_t>(n);
  }

  /// Reads what the request in flight still carries, so that the connection
  /// can go on with the next request.
  void Drain() {
    char sink[16384];
    while (left_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, sizeof sink));
      upgrade_.Client->ReadBuffer(sink, n);
      upgrade_.BytesReceived += n;
      left_ -= n;
    }
  }

  /// Why the stream ended early; Coming while it has not.
  TQuorvaneUpgrade::RangesAnswer answer() const { return answer_; }
  const std::string& refusal() const { return refusal_; }

 private:
  bool Ask() {
    // The build wants more than the plan asks for: never from this stream.
    if (next_ >= ranges_.size()) {
      answer_ = TQuorvaneUpgrade::RangesAnswer::OtherBytes;
      return false;
    }
    const size_t count = std::min<size_t>(ranges_.size() - next_, wire::kMaxRanges);
    const std::vector<wire::ByteRange> batch(
        ranges_.begin() + static_cast<ptrdiff_t>(next_),
        ranges_.begin() + static_cast<ptrdiff_t>(next_ + count));
    next_ += count;
    answer_ = upgrade_.AskRanges(batch, name_, fileSize_, refusal_);
    if (answer_ != TQuorvaneUpgrade::RangesAnswer::Coming) return false;
    for (const wire::ByteRange& r : batch) left_ += r.length;
    return left_ > 0;
  }

  TQuorvaneUpgrade& upgrade_;
  const std::vector<wire::ByteRange>& ranges_;
  const std::string& name_;
  uint64_t fileSize_;
  size_t next_ = 0;
  uint64_t left_ = 0;
  TQuorvaneUpgrade::RangesAnswer answer_ = TQuorvaneUpgrade::RangesAnswer::Coming;
  std::string refusal_;
};

}  // namespace

std::optional<BlockIndex> TQuorvaneUpgrade::FetchBlockIndex(const TPendingFile& pending) {
  const uint64_t size = static_cast<uint64_t>(pending.Object->FileSize);
  if (!SendRequest(cmdBlockIndex, pending.Object->FileName)) return std::nullopt;
  std::string bytes;
  const uint8_t status = Client->ReadByte();
  // A file the server keeps no index of is fetched as it would be without.
  if (status != wire::kFileOk) {
    Client->ReadBlock(bytes, kMaxMessageSize);
    return std::nullopt;
  }
  const int32_t length = Client->ReadInteger();
  // Longer than any index of this file could be: the stream cannot be followed.
  if (length < 0 || static_cast<size_t>(length) > MaxWellFormedIndexSize(size)) {
    Client->Disconnect();
    throw ESocketError(Format("Invalid block length %d", length));
  }
  size_t left = static_cast<size_t>(length);
  bytes.resize(std::min(left, kBlockIndexHeaderSize));
  Client->ReadBuffer(bytes.data(), bytes.size());
  left -= bytes.size();
  BytesReceived += bytes.size();
  // Judged by its header before anything more is held: an index for another
  // size, in blocks far smaller than the file calls for, or of another length
  // is read past, and the file comes as it would without one.
  const std::optional<BlockIndexHeader> header = ParseBlockIndexHeader(bytes);
  if (!header || header->fileSize != size || header->serializedSize != bytes.size() + left) {
    char sink[16384];
    while (left > 0) {
      const size_t n = std::min(left, sizeof sink);
      Client->ReadBuffer(sink, n);
      BytesReceived += n;
      left -= n;
    }
    return std::nullopt;
  }
  // Grown only as bytes arrive: an announced length is no promise.
  while (left > 0) {
    const size_t take = std::min<size_t>(left, 65536);
    const size_t at = bytes.size();
    bytes.resize(at + take);
    Client->ReadBuffer(bytes.data() + at, take);
    BytesReceived += take;
    left -= take;
  }
  return ParseBlockIndex(bytes);
}

TQuorvaneUpgrade::DeltaOutcome TQuorvaneUpgrade::FetchDelta(const TPendingFile& pending,
                                                            const std::string& swap,
                                                            bool newFolders) {
  IFileSystem& fs = *FileSystem;
  const std::string& target = pending.Path;
  const int64_t size = pending.Object->FileSize;
  ChunkHasher::Kind kind;
  const std::string expected = ExpectedDigest(pending, kind);
  // Without a digest nothing could tell a wrong index from a right one.
  if (size < wire::kMinIndexedSize || expected.empty()) return DeltaOutcome::NotUsed;
  // What a cut download left comes first: it is most likely this very file.
  LocalCopy part(fs, target + kPartSuffix);
  LocalCopy old(fs, target);
  if (part.Size() == 0 && old.Size() == 0) return DeltaOutcome::NotUsed;
  const std::optional<BlockIndex> index = FetchBlockIndex(pending);
  if (!index) return DeltaOutcome::NotUsed;
  ConcatSource copies(part.Source(), old.Source());
  const unsigned threads = copies.Size() >= kSplitScanSize ? std::min(CoreCount(), 4u) : 1;
  const std::optional<DeltaPlan> plan =
      MatchBlocksOnThreads(*index, copies, threads, nullptr, &TerminateFlag());
  if (Terminated()) return DeltaOutcome::Stopped;
  if (!plan || plan->reusedBytes == 0) return DeltaOutcome::NotUsed;

  const std::string temp = target + kTempSuffix;
  std::unique_ptr<IOutputFile> file;
  try {
    file = fs.CreateFile(temp, appPath_);
  } catch (const EFCreateError&) {
    FailFile(target, FailureKind::LocalWrite);
    return DeltaOutcome::Done;
  }
  MissingRanges missing(*this, *plan, pending.Object->FileName);
  ProgressPace pace(size);
  auto progress = [&](uint64_t written) {
    if (!pace.Due(static_cast<int64_t>(written))) return;
    Progress = static_cast<long double>(written) / static_cast<long double>(size);
    Synchronize([this] { ProgressChanged(); });
  };
  try {
    const AssemblyResult result =
        AssembleFile(*plan, copies, missing, *file, *hasher_, kind, progress, &TerminateFlag());
    // Stopped: nothing built is kept, and the rest of the reply in flight
    // is left to the closed connection.
    if (result.status == AssemblyResult::kStopped || Terminated()) {
      file.reset();
      fs.DeleteFile(temp);
      return DeltaOutcome::Stopped;
    }
    if (result.status == AssemblyResult::kStreamFailed) {
      file.reset();
      fs.DeleteFile(temp);
      FailRanges(missing.answer(), target, missing.refusal());
      return DeltaOutcome::Done;
    }
    // A copy that could not be read, or a result that is not the release's:
    // nothing of it is kept, and the file comes whole instead.
    if (result.status == AssemblyResult::kSourceFailed || !SameTextAscii(result.digest, expected)) {
      missing.Drain();
      file.reset();
      fs.DeleteFile(temp);
      return DeltaOutcome::Mismatch;
    }
    BytesReused += result.reusedBytes;
    part.Close();
    old.Close();
    Install(pending, *file, temp, swap, newFolders, result.head);
  } catch (...) {
    // The old copy and the part are untouched; only the new file goes.
    file.reset();
    fs.DeleteFile(temp);
    throw;
  }
  return DeltaOutcome::Done;
}

}  // namespace qv
