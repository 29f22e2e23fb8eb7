// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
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

/// The standard library's path of a UTF-8 path (a plain std::string would be
/// taken in Windows' ANSI code page there).
std::filesystem::path FsPath(const std::string& utf8);
/// The UTF-8 path, "/" between levels, of a standard library path.
std::string Utf8Path(const std::filesystem::path& path);

/// Whole content of a file; "<missing>" when it cannot be read.
std::string ReadAll(const std::string& path);

}  // namespace qv::test
