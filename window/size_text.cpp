/*
 * Formats a byte count as whole kilobytes: 1536 bytes are 1.5, rounded to "2 KB".
 */
#include "window/size_text.h"

#include <cmath>

namespace qv::window {

std::string SizeText(int64_t fileSize, const std::string& separator) {
  double kb = static_cast<double>(fileSize) / 1024.0;
  if (kb < 1) kb = 1;
  const std::string digits = std::to_string(static_cast<int64_t>(std::floor(kb + 0.5)));
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // For "1234", three digits remain at i = 1, so the separator precedes the 2.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += separator;
    grouped += digits[i];
  }
  return grouped + " KB";
}

}  // namespace qv::window
