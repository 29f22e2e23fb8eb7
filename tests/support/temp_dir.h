// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace qv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The folder, ending with "/".
  const std::string& Path() const { return path_; }
  /// Writes content to the relative name, creating folders on the way.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

/// Whole content of a file; "<missing>" when it cannot be read.
std::string ReadAll(const std::string& path);

}  // namespace qv::test
