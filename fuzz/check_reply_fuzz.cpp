// The check reply as the connection reads it, from a peer that sends the
// input and closes.
#include <string>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "upgrade/run/quorvane_upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = qv::fuzz::MakeFolder("qvfuzz-check");
  qv::fuzz::ServedSocket socket(data, size);
  qv::TQuorvaneUpgrade upgrader("127.0.0.1", 1, folder);
  upgrader.ReadTimeout = 0;
  upgrader.Client->Adopt(socket.client);
  bool succeeded = false;
  try {
    succeeded = upgrader.CheckForUpdates();
  } catch (const qv::Exception&) {
    // A reply cut short or malformed ends the check with an error.
  }
  // Nothing of the reply is invented: any text shown came from its bytes.
  QV_FUZZ_ASSERT(upgrader.ErrorText.size() <= size);
  QV_FUZZ_ASSERT(upgrader.ErrorText.size() <= qv::kMaxMessageSize);
  if (!succeeded) QV_FUZZ_ASSERT(upgrader.PendingCount == 0);
  for (const qv::TPendingFile& f : upgrader.PendingFiles)
    QV_FUZZ_ASSERT(qv::fuzz::InsideFolder(folder, f.Path));
  return 0;
}
