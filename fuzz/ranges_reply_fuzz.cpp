// The extensions reply and the ranges reply as the updater reads them, with
// a part file of any length left by an earlier run: whatever arrives, the
// target holds its old or its new content, no temporary file stays, and a
// run reported done has put the listed content in place.
#include <cstdio>
#include <string>

#include "common/wire.h"
#include "fuzz_support.h"
#include "inline_upgrade.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

using qv::fuzz::Md5;

const std::string kOld = "old content";
const std::string kNew = "new content, a little longer";

}  // namespace

// The first byte picks what an earlier run left: nothing, or a part of some
// length, right or wrong; the rest is what the server sends after the check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string folder = qv::fuzz::MakeFolder("qvfuzz-ranges");
  const std::string target = folder + "f.dat";
  const std::string part = target + qv::kPartSuffix;
  qv::fuzz::WriteFile(target, kOld);
  std::remove(part.c_str());
  const size_t length = data[0] % (kNew.size() + 3);
  if (data[0] & 0x80) {
    std::string left = (kNew + "xx").substr(0, length);
    if ((data[0] & 0x40) && !left.empty()) left[0] = 'N';
    qv::fuzz::WriteFile(part, left);
  }
  const std::string manifest =
      "0|2\r\nf.dat|" + std::to_string(kNew.size()) + "|" + Md5(kNew) + "|32\r\n";
  const std::string served = qv::wire::CheckReplyBytes(manifest) +
                             std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool done = qv::fuzz::RunAgainst(folder, served);
  const std::string now = qv::fuzz::ReadFile(target);
  QV_FUZZ_ASSERT(now == kOld || now == kNew);
  QV_FUZZ_ASSERT(qv::fuzz::ReadFile(target + ".@_tmp") == "<missing>");
  QV_FUZZ_ASSERT(!done || now == kNew);
  const std::string left = qv::fuzz::ReadFile(part);
  QV_FUZZ_ASSERT(left == "<missing>" || left.size() <= kNew.size() + 2);
  return 0;
}
