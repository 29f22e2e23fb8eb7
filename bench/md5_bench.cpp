// MD5File against OpenSSL's MD5 over the same 8192-byte read loop, on a
// 256 MiB file that sits in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/md5.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/md5.h"

namespace {

constexpr size_t kFileSize = 256u << 20;

// The static's initializer runs once, on the first call, so both benchmarks hash the same file.
const std::string& BenchFile() {
  static const std::string path = [] {
    std::string p = "/tmp/qv_md5_bench.bin";
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<unsigned char> chunk(1 << 20);
    unsigned x = 12345;
    // The unsigned state wraps modulo 2^32; the byte comes from bits 16 to 23 because the low bits
    // of such a generator repeat quickly.
    for (auto& b : chunk) b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
    // The same 1 MiB chunk goes out 256 times and a short write aborts, so the file holds exactly
    // kFileSize bytes, which the throughput figures rely on.
    for (size_t done = 0; done < kFileSize; done += chunk.size())
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
        std::abort();
    ::close(fd);
    // atexit takes a plain function pointer, so the lambda cannot capture p and repeats the path;
    // the two must stay equal.
    std::atexit([] { std::remove("/tmp/qv_md5_bench.bin"); });
    return p;
  }();
  return path;
}

void BM_MD5File(benchmark::State& state) {
  const std::string& path = BenchFile();
  qv::MD5File(path);  // warm the page cache
  for (auto _ : state) benchmark::DoNotOptimize(qv::MD5File(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string OpenSslMd5File(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  MD5_CTX ctx;
  MD5_Init(&ctx);
  unsigned char buf[qv::kMD5ReadSize];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) MD5_Update(&ctx, buf, static_cast<size_t>(got));
  ::close(fd);
  unsigned char md[16];
  MD5_Final(md, &ctx);
  // The raw 16 digest bytes, not hex text.
  return std::string(reinterpret_cast<char*>(md), 16);
}
#pragma GCC diagnostic pop

void BM_OpenSSL_MD5(benchmark::State& state) {
  const std::string& path = BenchFile();
  // An untimed pass, so that this side also starts with the file cached when it is run alone.
  OpenSslMd5File(path);
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslMd5File(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_MD5File)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenSSL_MD5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
