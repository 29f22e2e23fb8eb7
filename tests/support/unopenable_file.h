// A directory entry that a check finds but cannot open for reading: a named
// pipe on POSIX systems, a file held open without sharing on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace qv::test {

class UnopenableFile {
 public:
  /// Makes it at path, which must not exist yet.
  explicit UnopenableFile(const std::string& path);
  ~UnopenableFile();
  UnopenableFile(const UnopenableFile&) = delete;
  UnopenableFile& operator=(const UnopenableFile&) = delete;

 private:
  std::intptr_t held_ = -1;  // what keeps it closed to others, where needed
};

}  // namespace qv::test
