#include "server/release_store.h"

namespace qv::server {

ReleaseStore::ReleaseStore(PublishSettings settings)
    : settings_(std::move(settings)), current_(Release::Build(settings_)) {}

std::shared_ptr<const Release> ReleaseStore::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::shared_ptr<const Release> ReleaseStore::Republish() {
  std::lock_guard one(publishing_);
  // Built outside the lock: hashing takes long and requests go on meanwhile.
  const std::shared_ptr<const Release> previous = Current();
  std::shared_ptr<const Release> fresh = Release::Build(settings_, previous.get());
  std::lock_guard lock(mutex_);
  current_ = fresh;
  return fresh;
}

}  // namespace qv::server
