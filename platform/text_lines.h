// Cutting and comparing texts the way stored lists, settings and manifests are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// CR LF, a lone CR and a lone LF each end a line; a NUL byte ends the text;
/// a break at the very end adds no line.
std::vector<std::string> SplitLines(std::string_view text);

/// The lines of a text by the rule of SplitLines, one at a time, so that a
/// text of many short lines never costs more than itself.
class LineReader {
 public:
  explicit LineReader(std::string_view text);
  /// The next line, a view into the text; false after the last.
  bool Next(std::string_view& line);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

/// text without the blanks (spaces and tabs) at either end.
std::string TrimBlanks(std::string_view text);

/// ASCII-only case-insensitive equality, as setting names and hex digests compare.
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace qv
