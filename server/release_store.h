// The release being served, replaced as a whole on republish while
// connections keep the one they were answered from.
#pragma once

#include <memory>
#include <mutex>

#include "server/release.h"

namespace qv::server {

class ReleaseStore {
 public:
  /// Publishes at once; raises PublishError when the folder cannot be listed.
  explicit ReleaseStore(PublishSettings settings);

  std::shared_ptr<const Release> Current() const;
  /// Builds the manifest again, keeping the block index of every file whose
  /// stamp stayed; on PublishError the served one stays.
  std::shared_ptr<const Release> Republish();

 private:
  const PublishSettings settings_;
  std::mutex publishing_;  // one rebuild at a time
  mutable std::mutex mutex_;
  std::shared_ptr<const Release> current_;
};

}  // namespace qv::server
