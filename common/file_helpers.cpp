/*
 * Reads file sizes, with every failure raised as an exception, and cuts text into pieces.
 */
#include "common/file_helpers.h"

#include "platform/errors.h"
#include "platform/input_file.h"

namespace qv {

int64_t GetFileSize64(const std::string& fileName) {
  InputFile file;
  if (!file.Open(fileName)) throw EFOpenError(fileName, file.Error());
  const int64_t size = file.Size();
  if (size < 0) throw EFOpenError(fileName, file.Error());
  return size;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (!separator.empty()) {
    size_t at;
    // Neighbouring separators give empty pieces, and so does one at either end: ",a,,b" cut at ","
    // gives "", "a", "", "b".
    while ((at = text.find(separator)) != std::string_view::npos) {
      pieces.emplace_back(text.substr(0, at));
      text.remove_prefix(at + separator.size());
    }
  }
  pieces.emplace_back(text);
  return pieces;
}

}  // namespace qv
