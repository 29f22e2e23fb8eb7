#include "window/one_line.h"

#include <array>
#include <string_view>

namespace qv::window {
namespace {

// Longest first, so CR LF is one break.
constexpr std::array<std::string_view, 9> kBreaks = {
    "\r\n", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85", "\xC2\x9C", "\r", "\n", "\v", "\f",
};

// The length of the break text starts with at i, 0 when none does.
size_t BreakAt(std::string_view text, size_t i) {
  for (std::string_view b : kBreaks)
    if (text.substr(i, b.size()) == b) return b.size();
  return 0;
}

}  // namespace

std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = BreakAt(text, i);
    if (n == 0) {
      line += text[i++];
      continue;
    }
    line += ' ';
    i += n;
  }
  return line;
}

}  // namespace qv::window
