// Block deltas on a 1 GiB file of noise in the page cache, each figure a ratio
// against a reference taken in the same repetition (5 repetitions; median, min
// and max of the ratio):
//  - Build: the index of the new file against md5sum of it.
//  - Overwrite, Insert, AllNew: scan of the old copy, then assembly of the new
//    file into a file beside it, the missing ranges read from the new file as
//    a reply would carry them; against md5sum of the new file, and AllNew also
//    against Plain (the same assembly with every byte from the stream: a
//    download without the network). "wire_MiB" counts the index and the
//    missing ranges.
//  - ZeroCopy: the scan of 128 MiB of zeros against a truthful index of
//    zeros with one changed byte, on the threads the updater takes, in the
//    server's blocks and in 1 KiB ones (every window matches, every block is
//    in one group); the 1 KiB case also against the server's blocks, taken in
//    the same repetition.
//  - RepeatedCopy: the scan of 64 MiB made of a 1 MiB stretch (and 12345
//    bytes) repeated, off the block grid, against the index of the same with
//    1 MiB overwritten; against the scan of 64 MiB of noise with the same
//    change, in the same repetition. "wire_MiB" and "reused_MiB" say what
//    the scan found.
//  - Hashes of 64 KiB blocks, and the scan a content-defined chunker would
//    need at least (a gear step per byte past each chunk's minimum), against
//    our MD5 of the same bytes in memory: what chose the scheme. The block
//    hash is the updater's own (upgrade/crypto/); libsodium is called
//    directly only as the yardstick beside it.
// Files go under $QV_DELTA_BENCH_DIR (default /tmp) and are removed at exit.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/md5.h"
#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/parallel.h"
#include "repeated_runs.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/delta/block_assembly.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/block_matcher.h"

namespace {

constexpr uint64_t kFileSize = uint64_t{1} << 30;
constexpr uint64_t kOverwriteAt = (kFileSize / 2) + 12345;  // not on a block boundary
constexpr size_t kOverwritten = 1u << 20;
constexpr size_t kInserted = 100;

// Noise in a streamed file: the same seed gives the same bytes; from skips
// that many bytes of the sequence first, and a span may be replaced by
// another seed's bytes. The top byte of a 64-bit generator: the low bytes of
// a 32-bit one repeat every 16 MiB, and the copy would hold every block many
// times over.
struct NoiseGen {
  explicit NoiseGen(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  char Next() {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<char>(x >> 56);
  }
  uint64_t x;
};

void WriteNoise(const std::string& path, unsigned seed, uint64_t from, uint64_t size,
                uint64_t otherAt = 0, uint64_t otherLength = 0) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::vector<char> chunk(1 << 20);
  NoiseGen x(seed);
  NoiseGen y(seed + 99);
  uint64_t at = 0;
  for (uint64_t i = 0; i < from; ++i) x.Next();
  while (at < size) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    for (size_t i = 0; i < n; ++i) {
      const char c = x.Next();
      const uint64_t pos = at + i;
      chunk[i] = pos >= otherAt && pos < otherAt + otherLength ? y.Next() : c;
    }
    if (std::fwrite(chunk.data(), 1, n, f) != n) std::abort();
    at += n;
  }
  std::fclose(f);
}

struct Files {
  std::string dir;  // ends with "/"
  std::string newFile, overwrite, insert, allNew, output;
};

const Files& TheFiles() {
  static const Files files = [] {
    Files f;
    const char* parent = std::getenv("QV_DELTA_BENCH_DIR");
    std::string pattern = std::string(parent ? parent : "/tmp") + "/qv-delta-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    f.dir = pattern + "/";
    static std::string* const dir = new std::string(f.dir);
    std::atexit([] { std::filesystem::remove_all(*dir); });
    f.newFile = f.dir + "new.bin";
    f.overwrite = f.dir + "overwrite.bin";
    f.insert = f.dir + "insert.bin";
    f.allNew = f.dir + "allnew.bin";
    f.output = f.dir + "out.bin";
    // The new file is the old copy with 1 MiB overwritten, or with 100
    // bytes inserted at its start, or shares nothing with it.
    WriteNoise(f.newFile, 1, 0, kFileSize);
    WriteNoise(f.overwrite, 1, 0, kFileSize, kOverwriteAt, kOverwritten);
    WriteNoise(f.insert, 1, kInserted, kFileSize - kInserted);
    WriteNoise(f.allNew, 2, 0, kFileSize);
    return f;
  }();
  return files;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// User and system seconds of this process (who = RUSAGE_SELF) or of its
// waited-for children (RUSAGE_CHILDREN): less swayed than wall time by the
// other builds that share the machine's two cores.
double CpuSeconds(int who) {
  struct rusage u {};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Md5sumSeconds(const std::string& path, double* cpu = nullptr) {
  const std::string command = "md5sum " + path + " > /dev/null";
  const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  if (cpu != nullptr) *cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  return Seconds(start);
}

qv::BlockIndex IndexOf(const std::string& path) {
  qv::InputFile file;
  if (!file.Open(path)) std::abort();
  qv::FileByteSource in(file);
  qv::BlockIndex index;
  if (!qv::BuildBlockIndex(in, qv::wire::IndexBlockSize(kFileSize), index)) std::abort();
  return index;
}

const qv::BlockIndex& NewIndex() {
  static const qv::BlockIndex index = IndexOf(TheFiles().newFile);
  return index;
}

// The reply to a ranges request: the ranges of the new file back to back.
class RangeStream : public qv::IByteStream {
 public:
  RangeStream(qv::InputFile& file, const std::vector<qv::wire::ByteRange>& ranges)
      : file_(file), ranges_(ranges) {}
  int64_t Read(void* buf, size_t n) override {
    while (next_ < ranges_.size() && done_ == ranges_[next_].length) {
      ++next_;
      done_ = 0;
    }
    if (next_ == ranges_.size()) return 0;
    const qv::wire::ByteRange& r = ranges_[next_];
    n = static_cast<size_t>(std::min<uint64_t>(n, r.length - done_));
    const int64_t got = file_.ReadAt(buf, n, r.offset + done_);
    if (got > 0) done_ += static_cast<uint64_t>(got);
    return got;
  }

 private:
  qv::InputFile& file_;
  const std::vector<qv::wire::ByteRange>& ranges_;
  size_t next_ = 0;
  uint64_t done_ = 0;
};

struct DeltaRun {
  double seconds = 0;
  double cpu = 0;  // of every thread
  uint64_t wireBytes = 0;
};

// Scan of the old copy and assembly of the new file; without an old copy,
// a plain download's local part.
DeltaRun Delta(const std::string* oldCopy) {
  const Files& f = TheFiles();
  const qv::BlockIndex& index = NewIndex();
  std::filesystem::remove(f.output);
  qv::InputFile newFile;
  if (!newFile.Open(f.newFile)) std::abort();
  const double cpuStart = CpuSeconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<qv::InputFile> old = std::make_unique<qv::InputFile>();
  if (oldCopy != nullptr && !old->Open(*oldCopy)) std::abort();
  qv::FileByteSource source(*old);
  const qv::DeltaPlan plan =
      oldCopy != nullptr ? *qv::MatchBlocks(index, source) : qv::PlanWithoutSource(index);
  RangeStream stream(newFile, plan.missing);
  auto out = qv::RealFileSystem().CreateFile(f.output, f.dir);
  const qv::AssemblyResult r = qv::AssembleFile(plan, source, stream, *out, qv::DigestKind::Md5);
  out->Close();
  DeltaRun run;
  run.seconds = Seconds(start);
  run.cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
  static const std::string expected = qv::MD5File(f.newFile);
  if (r.status != qv::AssemblyResult::kOk || r.digest != expected) std::abort();
  run.wireBytes =
      plan.missingBytes + (oldCopy != nullptr ? qv::SerializeBlockIndex(index).size() : 0);
  return run;
}

void MaxRss(benchmark::State& state) {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_Build(benchmark::State& state) {
  const Files& f = TheFiles();
  double ratio = 0;
  for (auto _ : state) {
    const double reference = Md5sumSeconds(f.newFile);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(IndexOf(f.newFile));
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    ratio = seconds / reference;
  }
  state.counters["ratio"] = ratio;
  MaxRss(state);
}

enum class Case { Overwrite, Insert, AllNew, Plain };

void BM_Delta(benchmark::State& state, Case which) {
  const Files& f = TheFiles();
  NewIndex();
  const std::string* old = which == Case::Overwrite ? &f.overwrite
                           : which == Case::Insert  ? &f.insert
                           : which == Case::AllNew  ? &f.allNew
                                                    : nullptr;
  double ratio = 0, cpuRatio = 0, plainRatio = 0, plainCpuRatio = 0, wire = 0;
  bool plainFirst = true;
  for (auto _ : state) {
    double referenceCpu = 0;
    const double reference = Md5sumSeconds(f.newFile, &referenceCpu);
    // Taken first and last in turn, so that neither always meets a warmer machine.
    DeltaRun plain;
    if (which == Case::AllNew && plainFirst) plain = Delta(nullptr);
    const DeltaRun run = Delta(old);
    if (which == Case::AllNew && !plainFirst) plain = Delta(nullptr);
    plainFirst = !plainFirst;
    state.SetIterationTime(run.seconds);
    ratio = run.seconds / reference;
    cpuRatio = run.cpu / referenceCpu;
    if (which == Case::AllNew) {
      plainRatio = run.seconds / plain.seconds;
      plainCpuRatio = run.cpu / plain.cpu;
    }
    wire = static_cast<double>(run.wireBytes) / (1 << 20);
  }
  state.counters["ratio"] = ratio;
  state.counters["cpu_ratio"] = cpuRatio;
  if (which == Case::AllNew) {
    state.counters["vs_plain"] = plainRatio;
    state.counters["cpu_vs_plain"] = plainCpuRatio;
  }
  state.counters["wire_MiB"] = wire;
  MaxRss(state);
}

// ---- A copy of zeros, in memory. ----------------------------------------------

constexpr size_t kZeroBytes = 128u << 20;

const std::string& Zeros() {
  static const std::string zeros(kZeroBytes, '\0');
  return zeros;
}

qv::BlockIndex ZeroIndex(uint32_t blockSize) {
  std::string file = Zeros();
  file[kZeroBytes / 2 + 7] = 1;
  qv::MemoryByteSource in(file);
  qv::BlockIndex index;
  if (!qv::BuildBlockIndex(in, blockSize, index)) std::abort();
  return index;
}

double ZeroScanSeconds(const qv::BlockIndex& index) {
  qv::MemoryByteSource copy(Zeros());
  const auto start = std::chrono::steady_clock::now();
  const std::optional<qv::DeltaPlan> plan =
      qv::MatchBlocksOnThreads(index, copy, std::min(qv::CoreCount(), 4u));
  const double seconds = Seconds(start);
  if (!plan || plan->missingBytes != index.blockSize) std::abort();
  return seconds;
}

void BM_ZeroCopy(benchmark::State& state, uint32_t blockSize) {
  static const qv::BlockIndex server = ZeroIndex(qv::wire::IndexBlockSize(kZeroBytes));
  const qv::BlockIndex small = blockSize != 0 ? ZeroIndex(blockSize) : qv::BlockIndex{};
  double ratio = 0;
  for (auto _ : state) {
    const double reference = ZeroScanSeconds(server);
    const double seconds = blockSize != 0 ? ZeroScanSeconds(small) : reference;
    state.SetIterationTime(seconds);
    ratio = seconds / reference;
  }
  state.counters["vs_server_blocks"] = ratio;
}

// ---- What chose the scheme: hashes and a chunker's scan, in memory. --------

constexpr size_t kMemBytes = 256u << 20;
constexpr size_t kHashBlock = 64u << 10;
constexpr size_t kSlice = 64u << 20;

const std::vector<uint8_t>& MemNoise() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kMemBytes);
    NoiseGen x(7);
    for (uint8_t& c : b) c = static_cast<uint8_t>(x.Next());
    return b;
  }();
  return bytes;
}

// CPU time of this thread: what a busy machine leaves out of the figures of
// one-threaded work.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Md5Seconds(double& cpu) {
  const double cpuStart = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  qv::TMD5Context c;
  qv::MD5Init(c);
  const auto& b = MemNoise();
  for (size_t at = 0; at < b.size(); at += kHashBlock) qv::MD5Update(c, b.data() + at, kHashBlock);
  benchmark::DoNotOptimize(qv::MD5Final(c));
  cpu = ThreadCpuSeconds() - cpuStart;
  return Seconds(start);
}

// A gear step per byte after each chunk's minimum (FastCDC's cut-point skip),
// with a minimum of a quarter of 64 KiB chunks: the least a content-defined
// scan of a copy costs before it hashes a single chunk.
size_t GearScan(const std::vector<uint8_t>& b) {
  static const auto gear = [] {
    std::array<uint64_t, 256> g{};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& v : g) v = (x = x * 6364136223846793005ull + 1442695040888963407ull);
    return g;
  }();
  constexpr size_t kMin = 16u << 10;
  constexpr uint64_t kMask =
      (uint64_t{1} << 16) - 1;  // a cut every 64 KiB past the minimum on average
  size_t cuts = 0;
  size_t at = 0;
  while (at + kMin < b.size()) {
    at += kMin;
    uint64_t h = 0;
    while (at < b.size()) {
      h = (h << 1) + gear[b[at++]];
      if ((h & (kMask << 16)) == 0) break;
    }
    ++cuts;
  }
  return cuts;
}

// Sha256OpenSsl is the updater's block hash through its crypto door (OpenSSL
// behind it today); the two libsodium cases call the library itself, as the
// yardstick that chose it.
enum class Hash { Sha256OpenSsl, Blake2bSodium, Sha256Sodium, GearScan, RollingScan, ProbeOnly };

void BM_Hash(benchmark::State& state, Hash which) {
  const auto& b = MemNoise();
  double ratio = 0;
  // An index of other noise, which no window matches: the scan rolls over
  // every byte, and the filter lets through what it would for a real index.
  qv::BlockIndex index;
  index.blockSize = kHashBlock;
  index.fileSize = kMemBytes;
  NoiseGen g(8);
  for (size_t i = 0; i < kMemBytes / kHashBlock; ++i) {
    g.Next();
    index.blocks.push_back({g.x >> 16, i});
  }
  double cpuRatio = 0;
  for (auto _ : state) {
    double referenceCpu = 0;
    const double reference = Md5Seconds(referenceCpu);
    const double cpuStart = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    uint8_t out[32];
    switch (which) {
      case Hash::Sha256OpenSsl:
        for (size_t at = 0; at < b.size(); at += kHashBlock)
          benchmark::DoNotOptimize(qv::Sha256Of(b.data() + at, kHashBlock));
        break;
      case Hash::Blake2bSodium:
        for (size_t at = 0; at < b.size(); at += kHashBlock)
          crypto_generichash(out, 32, b.data() + at, kHashBlock, nullptr, 0);
        break;
      case Hash::Sha256Sodium:
        for (size_t at = 0; at < b.size(); at += kHashBlock)
          crypto_hash_sha256(out, b.data() + at, kHashBlock);
        break;
      case Hash::GearScan:
        benchmark::DoNotOptimize(GearScan(b));
        break;
      case Hash::RollingScan:
        // In slices small enough to be scanned whole, never only probed.
        for (size_t at = 0; at < b.size(); at += kSlice) {
          qv::MemoryByteSource source(
              std::string_view(reinterpret_cast<const char*>(b.data()) + at, kSlice));
          benchmark::DoNotOptimize(qv::MatchBlocks(index, source));
        }
        break;
      case Hash::ProbeOnly: {
        qv::MemoryByteSource source(
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        benchmark::DoNotOptimize(qv::MatchBlocks(index, source));
        break;
      }
    }
    benchmark::DoNotOptimize(out);
    const double seconds = Seconds(start);
    cpuRatio = (ThreadCpuSeconds() - cpuStart) / referenceCpu;
    state.SetIterationTime(seconds);
    ratio = seconds / reference;
  }
  state.counters["vs_md5"] = ratio;
  state.counters["cpu_vs_md5"] = cpuRatio;
}

// ---- A copy made of one stretch repeated, in memory. ----------------------

constexpr size_t kRepeatBytes = 64u << 20;
constexpr size_t kStretch = (1u << 20) + 12345;  // its repetitions fall off the block grid
constexpr size_t kRepeatChangeAt = (kRepeatBytes / 2) + 777;

struct ScanCase {
  std::string copy;
  qv::BlockIndex index;  // of the copy with 1 MiB overwritten by other noise
};

// A copy of noise that repeats every period bytes, and the index of the new file.
ScanCase MakeScanCase(size_t period, uint64_t seed) {
  ScanCase c;
  c.copy.resize(kRepeatBytes);
  NoiseGen x(seed);
  for (size_t i = 0; i < kRepeatBytes; ++i) c.copy[i] = i < period ? x.Next() : c.copy[i - period];
  std::string file = c.copy;
  NoiseGen y(seed + 99);
  for (size_t i = 0; i < kOverwritten; ++i) file[kRepeatChangeAt + i] = y.Next();
  qv::MemoryByteSource in(file);
  if (!qv::BuildBlockIndex(in, qv::wire::IndexBlockSize(kRepeatBytes), c.index)) std::abort();
  return c;
}

struct ScanRun {
  double seconds = 0;
  double cpu = 0;
  qv::DeltaPlan plan;
};

ScanRun Scan(const ScanCase& c) {
  qv::MemoryByteSource copy(c.copy);
  ScanRun run;
  const double cpuStart = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  run.plan = *qv::MatchBlocks(c.index, copy);
  run.seconds = Seconds(start);
  run.cpu = ThreadCpuSeconds() - cpuStart;
  return run;
}

double WireMiB(const ScanCase& c, const qv::DeltaPlan& plan) {
  return static_cast<double>(plan.missingBytes + qv::SerializeBlockIndex(c.index).size()) /
         (1 << 20);
}

// The scan of the repeated copy against the scan of a copy of noise of the
// same size with the same change, taken first and last in turn.
void BM_RepeatedCopy(benchmark::State& state) {
  static const ScanCase repeated = MakeScanCase(kStretch, 21);
  static const ScanCase noise = MakeScanCase(kRepeatBytes, 22);
  double ratio = 0, cpuRatio = 0;
  bool noiseFirst = true;
  ScanRun run, reference;
  for (auto _ : state) {
    if (noiseFirst) reference = Scan(noise);
    run = Scan(repeated);
    if (!noiseFirst) reference = Scan(noise);
    noiseFirst = !noiseFirst;
    state.SetIterationTime(run.seconds);
    ratio = run.seconds / reference.seconds;
    cpuRatio = run.cpu / reference.cpu;
  }
  state.counters["vs_noise_scan"] = ratio;
  state.counters["cpu_vs_noise_scan"] = cpuRatio;
  state.counters["wire_MiB"] = WireMiB(repeated, run.plan);
  state.counters["reused_MiB"] = static_cast<double>(run.plan.reusedBytes) / (1 << 20);
  state.counters["noise_wire_MiB"] = WireMiB(noise, reference.plan);
}

using qv::bench::RepeatedRuns;

BENCHMARK_CAPTURE(BM_Hash, Sha256OpenSsl, Hash::Sha256OpenSsl)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Hash, Blake2bSodium, Hash::Blake2bSodium)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Hash, Sha256Sodium, Hash::Sha256Sodium)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Hash, GearScan, Hash::GearScan)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Hash, RollingScan, Hash::RollingScan)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Hash, ProbeOnly, Hash::ProbeOnly)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_ZeroCopy, ServerBlocks, 0)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_ZeroCopy, KiBBlocks, 1024)->Apply(RepeatedRuns);
BENCHMARK(BM_RepeatedCopy)->Apply(RepeatedRuns);
BENCHMARK(BM_Build)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Delta, Overwrite, Case::Overwrite)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Delta, Insert, Case::Insert)->Apply(RepeatedRuns);
BENCHMARK_CAPTURE(BM_Delta, AllNew, Case::AllNew)->Apply(RepeatedRuns);

}  // namespace

BENCHMARK_MAIN();
