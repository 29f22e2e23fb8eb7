// Settings file access with the profile-string rules: section and key names
// are case-insensitive, a missing key gives the caller's default, a key with
// nothing after "=" gives empty text, blanks around a value are dropped and
// one enclosing pair of matching quotes is removed.
#pragma once

#include <string>
#include <vector>

namespace qv {

class IniFile {
 public:
  /// Reads path once; a missing or unreadable file reads as empty.
  explicit IniFile(std::string path);

  /// The value of key in section, or def when either is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;

  const std::string& FileName() const { return path_; }

  /// Longest value returned, in bytes; longer values are cut.
  static constexpr size_t kMaxValue = 2047;

 private:
  std::string path_;
  std::vector<std::string> lines_;
};

class IFileSystem;

/// Sets key to value in section of the settings file at path, creating the
/// file or section when missing. Every other line stays as it was, and the
/// file is never left half-written: a new file is written beside it (the
/// file a symbolic link names, when path is one) and renamed over it, with
/// the old file's permissions. Raises "Unable to write to <path>" when the
/// file or its folder cannot be written, a read-only file included.
void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value, IFileSystem& fs);

}  // namespace qv
