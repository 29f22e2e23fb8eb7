// SHA-256 and BLAKE2b-256 through upgrade/crypto/, whichever back end this
// program was linked with: 256 MiB in 64 KiB pieces (the size the digests
// of files read), five runs each, median and spread in MB/s. A plain loop
// and no benchmark library, so the same program runs under Wine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "upgrade/crypto/crypto.h"

namespace {

constexpr size_t kPiece = 64 << 10;
constexpr size_t kTotal = 256 << 20;
constexpr int kRuns = 5;

template <typename State>
double MegabytesPerSecond(const std::vector<uint8_t>& piece, uint8_t& sink) {
  const auto start = std::chrono::steady_clock::now();
  State state;
  for (size_t done = 0; done < kTotal; done += piece.size())
    state.Update(piece.data(), piece.size());
  sink += state.Final()[0];
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return kTotal / 1e6 / seconds.count();
}

template <typename State>
void Measure(const char* name, const std::vector<uint8_t>& piece, uint8_t& sink) {
  MegabytesPerSecond<State>(piece, sink);  // warm caches and the CPU's clock
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(MegabytesPerSecond<State>(piece, sink));
  std::sort(runs.begin(), runs.end());
  std::printf("%-12s median %7.0f MB/s  (%.0f to %.0f, %d runs of %zu MiB)\n", name,
              runs[kRuns / 2], runs.front(), runs.back(), kRuns, kTotal >> 20);
}

}  // namespace

int main() {
  if (!qv::CryptoReady()) return 1;
  std::vector<uint8_t> piece(kPiece);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 131 ^ (i >> 9));
  uint8_t sink = 0;
  Measure<qv::Sha256>("SHA-256", piece, sink);
  Measure<qv::Blake2b256>("BLAKE2b-256", piece, sink);
  // Printed, so no digest is optimised away.
  std::printf("(check byte %02x)\n", sink);
  return 0;
}
