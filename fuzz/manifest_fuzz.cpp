// The manifest text against a program folder: whatever it says, every entry
// kept lies inside the folder.
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    const std::string f = qv::fuzz::MakeFolder("qvfuzz-manifest");
    qv::fuzz::WriteFile(f + "a.dll", "hello");
    qv::fuzz::WriteFile(f + "sub/b.dat", "0123456789");
    qv::fuzz::WriteFile(f + "AppVersion", "1.0\r\n");
    ::symlink("/tmp", (f + "out").c_str());
    return f;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = Folder();
  qv::TQuorvaneUpgrade upgrader("127.0.0.1", 1, folder);
  try {
    upgrader.ParseManifest(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const qv::Exception&) {
    // Malformed manifests end the check with an error: expected.
  }
  for (const qv::TPendingFile& f : upgrader.PendingFiles) {
    QV_FUZZ_ASSERT(qv::fuzz::InsideFolder(folder, f.Path));
    QV_FUZZ_ASSERT(qv::PathStaysInside(folder, f.Path));
  }
  QV_FUZZ_ASSERT(upgrader.PendingCount == 0 ||
                 upgrader.PendingCount == static_cast<int32_t>(upgrader.PendingFiles.size()));
  return 0;
}
