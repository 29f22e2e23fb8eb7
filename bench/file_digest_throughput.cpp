// MD5File over a 256 MiB file in the page cache, the folder check's MD5 of
// it, and a block index built over the same file, five runs each: median and spread in MB/s. A
// plain loop and no benchmark library, so the same program runs under Wine and the two systems can
// be put side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/md5.h"
#include "platform/input_file.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/digest/file_digest.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;
constexpr uint32_t kBlockSize = 64 << 10;
constexpr int kRuns = 5;

std::string MakeFile() {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "qv_file_digest_throughput.bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  unsigned x = 12345;
  for (char& b : chunk) b = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  for (size_t done = 0; done < kFileSize; done += chunk.size())
    out.write(chunk.data(), chunk.size());
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

void Measure(const char* name, const std::function<bool()>& once) {
  if (!once()) {  // also warms the page cache and the CPU's clock
    std::printf("%-12s failed\n", name);
    return;
  }
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    once();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    runs.push_back(kFileSize / 1e6 / seconds.count());
  }
  std::sort(runs.begin(), runs.end());
  std::printf("%-12s median %7.0f MB/s  (%.0f to %.0f, %d runs of %zu MiB)\n", name,
              runs[kRuns / 2], runs.front(), runs.back(), kRuns, kFileSize >> 20);
}

}  // namespace

int main() {
  const std::string path = MakeFile();
  Measure("MD5File", [&] { return qv::MD5File(path).size() == 32; });
  Measure("check (MD5)", [&] { return !qv::DigestFile(path, qv::DigestKind::Md5).Digest.empty(); });
  Measure("block index", [&] {
    qv::InputFile file;
    if (!file.Open(path)) return false;
    qv::FileByteSource source(file);
    qv::BlockIndex index;
    return qv::BuildBlockIndex(source, kBlockSize, index);
  });
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())));
  return 0;
}
