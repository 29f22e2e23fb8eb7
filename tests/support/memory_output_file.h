// An output file held in memory, for tests and fuzz targets that build files
// without a disk. A write outside what SetSize gave raises: the code under
// test wrote past the file it was told to build.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/file_system.h"

namespace qv::test {

class MemoryOutputFile : public IOutputFile {
 public:
  void SetSize(int64_t size) override {
    bytes.assign(static_cast<size_t>(size), '\0');
    at_ = 0;
  }
  void Write(const void* data, size_t n) override {
    WriteAt(static_cast<int64_t>(at_), data, n);
    at_ += n;
  }
  void WriteAt(int64_t offset, const void* data, size_t n) override {
    const auto at = static_cast<size_t>(offset);
    if (offset < 0 || at > bytes.size() || n > bytes.size() - at)
      throw std::out_of_range("a write past the end of the file");
    if (n > 0) std::memcpy(bytes.data() + at, data, n);
  }
  void SetMode(uint32_t) override {}
  void Sync() override {}
  void Close() override {}

  std::string bytes;

 private:
  size_t at_ = 0;
};

}  // namespace qv::test
