// The get-file reply as the worker reads it: whatever arrives, the target
// holds its old or its new content afterwards and no temporary file stays.
#include <string>

#include "fuzz_support.h"
#include "inline_upgrade.h"
#include "platform/errors.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

using qv::fuzz::InlineUpgrade;
using qv::fuzz::Md5;

const std::string kOld = "old content";
const std::string kNew = "new content!";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = qv::fuzz::MakeFolder("qvfuzz-file");
  const std::string target = folder + "f.dat";
  qv::fuzz::WriteFile(target, kOld);
  qv::fuzz::ServedSocket socket(data, size);
  InlineUpgrade upgrader("127.0.0.1", 1, folder);
  upgrader.ReadTimeout = 0;
  upgrader.ParseManifest("0|2\r\nf.dat|" + std::to_string(kNew.size()) + "|" + Md5(kNew) + "|32");
  upgrader.Client->Adopt(socket.client);
  try {
    upgrader.RunHere();
  } catch (const qv::Exception&) {
    // A broken reply ends the run with an error: expected.
  }
  const std::string now = qv::fuzz::ReadFile(target);
  QV_FUZZ_ASSERT(now == kOld || now == kNew);
  QV_FUZZ_ASSERT(qv::fuzz::ReadFile(target + ".@_tmp") == "<missing>");
  QV_FUZZ_ASSERT(upgrader.Status != 1 || now == kNew);
  return 0;
}
