// One manifest entry: a file the program folder should hold.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

class TQVFileObject {
 public:
  std::string FileName;  // relative to the program folder, "\" between levels
  int64_t FileSize = 0;
  int32_t Attributes = 0;  // Windows attribute bits to give the file
  std::string Digest;      // MD5 of the contents, lowercase hexadecimal

  /// Fills the fields from "name|size|digest|attributes" in that order;
  /// the first field that fails raises and the earlier ones keep their value.
  /// The size converts like any integer, into 32 bits; wideSizes also takes
  /// a plain decimal size up to 2^63-1, for an updater that fetches files by
  /// 64-bit ranges.
  void LoadFromLine(const std::string& line, bool wideSizes = false);
};

}  // namespace qv
