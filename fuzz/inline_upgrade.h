// For the targets that drive a whole run: the worker's body on the calling
// thread, where its notifications run inline, and the digest a manifest lists.
#pragma once

#include <string>

#include "common/md5.h"
#include "upgrade/quorvane_upgrade.h"

namespace qv::fuzz {

class InlineUpgrade : public TQuorvaneUpgrade {
 public:
  using TQuorvaneUpgrade::TQuorvaneUpgrade;
  void RunHere() { Execute(); }
};

inline std::string Md5(const std::string& s) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, s.data(), static_cast<uint32_t>(s.size()));
  return MD5Final(ctx);
}

}  // namespace qv::fuzz
