// For the targets that drive a whole run: the worker's body on the calling
// thread, where its notifications run inline, and the digest a manifest lists.
#pragma once

#include <string>

#include "common/md5.h"
#include "fuzz_support.h"
#include "platform/errors.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::fuzz {

class InlineUpgrade : public TQuorvaneUpgrade {
 public:
  using TQuorvaneUpgrade::TQuorvaneUpgrade;
  void RunHere() { Execute(); }
};

/// A folder that uses extensions, checked and (when the check passes) run
/// against served, the bytes a server sends; true when the run reported done.
/// A broken reply ends the check or the run with an error, as expected.
inline bool RunAgainst(const std::string& folder, const std::string& served) {
  ServedSocket socket(reinterpret_cast<const uint8_t*>(served.data()), served.size());
  InlineUpgrade upgrader("127.0.0.1", 1, folder);
  upgrader.ReadTimeout = 0;
  upgrader.DeltaUpdates = true;
  upgrader.Client->Adopt(socket.client);
  try {
    if (!upgrader.CheckForUpdates()) return false;
    upgrader.RunHere();
  } catch (const Exception&) {
    return false;
  }
  return upgrader.Status == 1;
}

inline std::string Md5(const std::string& s) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, s.data(), static_cast<uint32_t>(s.size()));
  return MD5Final(ctx);
}

}  // namespace qv::fuzz
