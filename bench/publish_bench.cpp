// Publishing a release of one 1 GiB file of noise in the page cache, block
// indexes included, against our MD5 of the same file alone, taken in the
// same repetition (5 repetitions; median, min and max of the ratio). The
// index is built on a thread of its own beside the digest, so the wall ratio
// stays near 1 while the machine has a core to spare; the CPU ratio (user +
// system time of the process) shows the work the index adds. "no_index_vs_md5"
// is the same publish without indexes, as quorvane-manifest runs it.
//
// BM_PublishSignedFormat2 is the publish of a release signed in format 2:
// the digest read takes MD5 while the index pass, at the block size the
// envelope signs, keeps every block's SHA-256 for command 6 and gives the
// root checked against the envelope ("signed_vs_md5"); "signing_vs_md5" is
// quorvane-manifest taking the same root for signing. The envelope carries
// no signature (no key file is given), so what is timed is the hashing.
// "index_bytes" is what the server holds for the file's two index replies.
//
// BM_PublishStatic is quorvane-manifest --static-out: hashing with the
// hashed index kept, signing, and writing the tree into an empty folder (the
// blob copied with its root taken again over the copy, the index, the
// release object, the pointer, each synced), timed against
// quorvane-manifest --signature-out of the same folder (hashing for the
// roots, signing, writing the envelope) in the same repetition
// ("static_vs_signed", "cpu_vs_signed"). "republish_vs_signed" publishes the
// same release again into the tree that holds it, whose blob and index stay.
// "load" is the load average as the repetition ended.
// The folder goes under $QV_PUBLISH_BENCH_DIR (default /tmp), removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/md5.h"
#include "platform/file_system.h"
#include "repeated_runs.h"
#include "server/release.h"
#include "server/release_signing.h"
#include "server/static_tree.h"
#include "server/vendor_key.h"
#include "upgrade/signed/signature.h"

namespace {

constexpr uint64_t kFileSize = uint64_t{1} << 30;

// The top byte of a 64-bit generator: no block repeats within the file.
void WriteNoise(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::vector<char> chunk(1 << 20);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t at = 0; at < kFileSize; at += chunk.size()) {
    for (char& c : chunk) c = static_cast<char>((x = x * 6364136223846793005ull + 1) >> 56);
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) std::abort();
  }
  std::fclose(f);
}

// The release folder, ending with "/".
const std::string& Folder() {
  static const std::string folder = [] {
    const char* parent = std::getenv("QV_PUBLISH_BENCH_DIR");
    std::string pattern = std::string(parent ? parent : "/tmp") + "/qv-publish-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string* const dir = new std::string(pattern);
    std::atexit([] {
      std::filesystem::remove_all(*dir);
      std::filesystem::remove(*dir + ".sig");
      std::filesystem::remove_all(*dir + ".static");
    });
    WriteNoise(pattern + "/big.bin");
    return pattern + "/";
  }();
  return folder;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double CpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Run {
  double seconds = 0;
  double cpu = 0;
};

template <typename Work>
Run Timed(Work work) {
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {Seconds(start), CpuSeconds() - cpuStart};
}

Run Publish(bool blockIndexes) {
  qv::server::PublishSettings settings;
  settings.root = Folder();
  settings.blockIndexes = blockIndexes;
  return Timed([&] {
    const auto release = qv::server::Release::Build(settings);
    if (release->Entries().size() != 1 || !release->Entries()[0].blockIndex != !blockIndexes)
      std::abort();
  });
}

void BM_PublishWithIndex(benchmark::State& state) {
  const std::string path = Folder() + "big.bin";
  qv::MD5File(path);  // into the page cache
  double ratio = 0, cpuRatio = 0, noIndexRatio = 0;
  for (auto _ : state) {
    const Run md5 = Timed([&] { benchmark::DoNotOptimize(qv::MD5File(path)); });
    const Run plain = Publish(false);
    const Run indexed = Publish(true);
    state.SetIterationTime(indexed.seconds);
    ratio = indexed.seconds / md5.seconds;
    cpuRatio = indexed.cpu / md5.cpu;
    noIndexRatio = plain.seconds / md5.seconds;
  }
  state.counters["vs_md5"] = ratio;
  state.counters["cpu_vs_md5"] = cpuRatio;
  state.counters["no_index_vs_md5"] = noIndexRatio;
}

BENCHMARK(BM_PublishWithIndex)->Apply(qv::bench::RepeatedRuns);

// Beside the folder, not in it: the folder is the release.
std::string UnsignedEnvelopeFile(const qv::server::Release& release) {
  qv::SignatureEnvelope envelope;
  envelope.Format = 2;
  envelope.Expiry = 4102444800;  // 2100
  envelope.Product = "Bench";
  envelope.Blocks = release.Blocks();
  const std::string path = Folder().substr(0, Folder().size() - 1) + ".sig";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const std::string bytes = qv::SerializeEnvelope(envelope);
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return path;
}

std::shared_ptr<const qv::server::Release> Signing(Run& run) {
  qv::server::PublishSettings settings;
  settings.root = Folder();
  settings.blockIndexes = false;
  settings.signingFormat = 2;
  std::shared_ptr<const qv::server::Release> release;
  run = Timed([&] { release = qv::server::Release::Build(settings); });
  return release;
}

void BM_PublishSignedFormat2(benchmark::State& state) {
  const std::string path = Folder() + "big.bin";
  qv::MD5File(path);
  Run signing;
  const std::string signature = UnsignedEnvelopeFile(*Signing(signing));
  double ratio = 0, cpuRatio = 0, signingRatio = 0, indexBytes = 0;
  for (auto _ : state) {
    const Run md5 = Timed([&] { benchmark::DoNotOptimize(qv::MD5File(path)); });
    Signing(signing);
    qv::server::PublishSettings settings;
    settings.root = Folder();
    settings.signatureFile = signature;
    std::shared_ptr<const qv::server::Release> release;
    const Run served = Timed([&] { release = qv::server::Release::Build(settings); });
    const auto& index = release->Entries()[0].blockIndex;
    if (!index || index->hashedReply.empty()) std::abort();
    indexBytes = static_cast<double>(index->reply.size() + index->hashedReply.size());
    state.SetIterationTime(served.seconds);
    ratio = served.seconds / md5.seconds;
    cpuRatio = served.cpu / md5.cpu;
    signingRatio = signing.seconds / md5.seconds;
  }
  state.counters["signed_vs_md5"] = ratio;
  state.counters["cpu_vs_md5"] = cpuRatio;
  state.counters["signing_vs_md5"] = signingRatio;
  state.counters["index_bytes"] = indexBytes;
}

BENCHMARK(BM_PublishSignedFormat2)->Apply(qv::bench::RepeatedRuns);

double LoadAverage() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Beside the folder, as UnsignedEnvelopeFile.
std::string Beside(const char* suffix) { return Folder().substr(0, Folder().size() - 1) + suffix; }

std::shared_ptr<const qv::server::Release> HashedToSign(bool blockIndexes) {
  qv::server::PublishSettings settings;
  settings.root = Folder();
  settings.signingFormat = 2;
  settings.blockIndexes = blockIndexes;
  return qv::server::Release::Build(settings);
}

qv::SignatureEnvelope Signed(const qv::server::Release& release, const qv::server::VendorKey& key) {
  return qv::server::SignRelease(release, key, 1, 4102444800);
}

void BM_PublishStatic(benchmark::State& state) {
  qv::MD5File(Folder() + "big.bin");
  const qv::server::VendorKey key{"Bench", qv::Ed25519NewKeyPair().Secret};
  const std::string out = Beside(".static");
  double ratio = 0, cpuRatio = 0, republishRatio = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(out);
    const Run plain = Timed([&] {
      const auto release = HashedToSign(false);
      qv::server::WriteEnvelope(Signed(*release, key), Beside(".sig"));
    });
    auto publish = [&] {
      const auto release = HashedToSign(true);
      const std::string envelope = qv::SerializeEnvelope(Signed(*release, key));
      return qv::server::PublishStaticTree(qv::RealFileSystem(), *release, envelope, out);
    };
    qv::server::StaticPublished first;
    const Run fresh = Timed([&] { first = publish(); });
    qv::server::StaticPublished second;
    const Run again = Timed([&] { second = publish(); });
    if (first.written != 3 || second.written != 0) std::abort();
    state.SetIterationTime(fresh.seconds);
    ratio = fresh.seconds / plain.seconds;
    cpuRatio = fresh.cpu / plain.cpu;
    republishRatio = again.seconds / plain.seconds;
  }
  state.counters["static_vs_signed"] = ratio;
  state.counters["cpu_vs_signed"] = cpuRatio;
  state.counters["republish_vs_signed"] = republishRatio;
  state.counters["load"] = LoadAverage();
}

BENCHMARK(BM_PublishStatic)->Apply(qv::bench::RepeatedRuns);

}  // namespace

BENCHMARK_MAIN();
