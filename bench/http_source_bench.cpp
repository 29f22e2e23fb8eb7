// The chunked coding decoded in memory as the HTTP source decodes it off
// the socket (framing through the decoder, data moved by the caller into
// its buffer), against a plain memcpy of the same data bytes taken in the
// same repetition; 64 MiB of noise in chunks of 1 KiB (hostile), 8 KiB and
// 64 KiB (what servers send). Figure: "ratio" = decode time / memcpy time,
// median, min and max over 5 repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "repeated_runs.h"
#include "upgrade/http/chunked_decoder.h"

namespace {

constexpr size_t kBodySize = size_t{64} << 20;

const std::string& Data() {
  static const std::string data = [] {
    std::string out(kBodySize, '\0');
    uint64_t seed = 1;
    for (char& c : out) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(seed >> 56);
    }
    return out;
  }();
  return data;
}

const std::string& Body(size_t chunk) {
  static std::map<size_t, std::string> bodies;
  std::string& body = bodies[chunk];
  if (body.empty()) {
    const std::string& data = Data();
    for (size_t at = 0; at < data.size(); at += chunk) {
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", std::min(chunk, data.size() - at));
      body += line;
      body.append(data, at, chunk);
      body += "\r\n";
    }
    body += "0\r\n\r\n";
  }
  return body;
}

// Decodes body into out the way the source reads: framing fed in the
// pieces a socket read would give (32 KiB), data copied straight out.
size_t Decode(const std::string& body, char* out) {
  constexpr size_t kRead = 32768;
  qv::http::ChunkedDecoder d;
  size_t at = 0;
  size_t written = 0;
  while (d.state() != qv::http::ChunkedDecoder::State::Done) {
    if (d.state() == qv::http::ChunkedDecoder::State::Data) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(d.DataLeft(), body.size() - at));
      std::memcpy(out + written, body.data() + at, n);
      d.Took(n);
      at += n;
      written += n;
    } else if (d.state() == qv::http::ChunkedDecoder::State::Framing) {
      at += d.Feed(std::string_view(body).substr(at, kRead));
    } else {
      std::abort();
    }
  }
  return written;
}

void BM_Chunked(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  const std::string& data = Data();
  const std::string& body = Body(chunk);
  std::string out(kBodySize, '\0');
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
    auto t1 = std::chrono::steady_clock::now();
    const size_t n = Decode(body, out.data());
    benchmark::DoNotOptimize(out.data());
    auto t2 = std::chrono::steady_clock::now();
    if (n != kBodySize || std::memcmp(out.data(), data.data(), n) != 0) std::abort();
    const double copy = std::chrono::duration<double>(t1 - t0).count();
    const double decode = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(decode);
    state.counters["ratio"] = decode / copy;
    state.counters["MiB/s"] = static_cast<double>(kBodySize) / (1 << 20) / decode;
  }
}

}  // namespace

BENCHMARK(BM_Chunked)->Arg(1024)->Arg(8192)->Arg(65536)->Apply(qv::bench::RepeatedRuns);

BENCHMARK_MAIN();
