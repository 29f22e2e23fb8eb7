// The block index and the ranges replies of a block delta as the updater reads
// them. The first byte picks what follows the probe: the honest index and
// ranges reply with one byte changed where the next three say, the honest
// index and then the fuzzer's bytes, or the fuzzer's bytes alone. Whatever arrives, the target
// holds its old or its new content, no temporary file stays, and a run reported done has put the
// new content in place.
#include <cstdio>
#include <string>

#include "common/wire.h"
#include "fuzz_support.h"
#include "inline_upgrade.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

using qv::fuzz::Md5;

constexpr uint32_t kBlock = 2048;

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

const std::string& Old() {
  static const std::string bytes = Pattern(qv::wire::kMinIndexedSize, 1);
  return bytes;
}

// The old content with one block rewritten and a few bytes put in front.
const std::string& New() {
  static const std::string bytes = [] {
    std::string s = "head" + Old();
    s.replace(5000, kBlock, Pattern(kBlock, 2));
    return s;
  }();
  return bytes;
}

const qv::BlockIndex& Index() {
  static const qv::BlockIndex index = [] {
    qv::MemoryByteSource in(New());
    qv::BlockIndex built;
    qv::BuildBlockIndex(in, kBlock, built);
    return built;
  }();
  return index;
}

// What an honest server sends after the probe: the index, then the ranges
// the old content lacks.
const std::string& HonestReplies() {
  static const std::string bytes = [] {
    qv::MemoryByteSource old(Old());
    const qv::DeltaPlan plan = *qv::MatchBlocks(Index(), old);
    std::string body;
    for (const qv::wire::ByteRange& r : plan.missing) body += New().substr(r.offset, r.length);
    return qv::wire::BlockIndexReplyBytes(qv::SerializeBlockIndex(Index())) +
           qv::wire::RangesReplyHead(New().size(), body.size()) + body;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const std::string folder = qv::fuzz::MakeFolder("qvfuzz-delta");
  const std::string target = folder + "f.dat";
  qv::fuzz::WriteFile(target, Old());
  std::remove((target + qv::kPartSuffix).c_str());
  const std::string manifest =
      "0|2\r\nf.dat|" + std::to_string(New().size()) + "|" + Md5(New()) + "|32\r\n";
  std::string served =
      qv::wire::CheckReplyBytes(manifest) +
      qv::wire::ExtensionsReplyBytes({qv::wire::kRangeExtension, qv::wire::kBlockExtension});
  const size_t mode = data[0] % 3;
  if (mode == 0) {
    std::string honest = HonestReplies();
    honest[(size_t{data[1]} << 8 | data[2]) % honest.size()] ^= static_cast<char>(data[3 % size]);
    served += honest;
  } else if (mode == 1) {
    served += qv::wire::BlockIndexReplyBytes(qv::SerializeBlockIndex(Index()));
  }
  served.append(reinterpret_cast<const char*>(data + 3), size - 3);
  const bool done = qv::fuzz::RunAgainst(folder, served);
  const std::string now = qv::fuzz::ReadFile(target);
  QV_FUZZ_ASSERT(now == Old() || now == New());
  QV_FUZZ_ASSERT(qv::fuzz::ReadFile(target + ".@_tmp") == "<missing>");
  QV_FUZZ_ASSERT(!done || now == New());
  return 0;
}
