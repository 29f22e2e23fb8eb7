// A small ext4 image with 128-byte inodes, loop-mounted for a test: a file
// system that stamps times in whole seconds. Needs root, mkfs.ext4 and loop
// devices; without them it is not ready and says why.
#pragma once

#include <string>

namespace qv::test {

class CoarseTimeMount {
 public:
  CoarseTimeMount();
  ~CoarseTimeMount();
  CoarseTimeMount(const CoarseTimeMount&) = delete;
  CoarseTimeMount& operator=(const CoarseTimeMount&) = delete;

  bool Ready() const { return mounted_; }
  /// Why it is not ready.
  const std::string& Why() const { return why_; }
  /// The mounted file system's root, ending with "/".
  std::string Path() const { return work_ + "/mnt/"; }

 private:
  std::string work_;  // holds the image and the mount point
  bool mounted_ = false;
  std::string why_;
};

}  // namespace qv::test
