#include "platform/text_encoding.h"

#include <windows.h>

#include <cstdint>

#include "platform/windows/wide.h"

namespace qv {
namespace {

constexpr UINT kGb18030 = 54936;
constexpr UINT kGbk = 936;                            // its one- and two-byte part
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool InRange(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// Length of the GB18030 character that starts at text[i] by its shape: 1,
// 2 or 4; 0 for a byte that starts none, -1 for one cut short by the end.
int CharacterLength(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  const size_t left = text.size() - i;
  if (at(0) < 0x80) return 1;
  if (!InRange(at(0), 0x81, 0xFE)) return 0;
  if (left < 2) return -1;
  if (InRange(at(1), 0x40, 0x7E) || InRange(at(1), 0x80, 0xFE)) return 2;
  if (!InRange(at(1), 0x30, 0x39)) return 0;
  if (left < 3) return -1;
  if (!InRange(at(2), 0x81, 0xFE)) return 0;
  if (left < 4) return -1;
  return InRange(at(3), 0x30, 0x39) ? 4 : 0;
}

// The UTF-8 of one GB18030 character; "" when the code page maps it to none.
std::string Decode(UINT codePage, std::string_view character) {
  wchar_t wide[2];
  const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, character.data(),
                                      static_cast<int>(character.size()), wide, 2);
  return n > 0 ? win::Utf8(std::wstring_view(wide, static_cast<size_t>(n))) : std::string();
}

// Character by character, so that a bad byte costs only itself, as iconv
// reads it on Linux: it becomes U+FFFD and reading goes on at the next byte;
// a character cut short by the end becomes one U+FFFD. A system without the
// GB18030 code page (Wine) still reads code page 936, and each of the
// four-byte characters it cannot becomes one U+FFFD.
std::string Gb18030Reading(std::string_view text) {
  const bool full = ::IsValidCodePage(kGb18030) != 0;
  const UINT codePage = full ? kGb18030 : kGbk;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const int len = CharacterLength(text, i);
    if (len == 1) {
      out += text[i++];
      continue;
    }
    if (len < 0) {
      out += kReplacement;
      break;
    }
    const std::string decoded = len == 0 ? std::string() : Decode(codePage, text.substr(i, len));
    if (decoded.empty()) {
      out += kReplacement;
      i += !full && len == 4 ? 4 : 1;
      continue;
    }
    out += decoded;
    i += static_cast<size_t>(len);
  }
  return out;
}

// Any other code page in one call: its own replacement stands for what it
// cannot read.
std::string WholeReading(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return kReplacement;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return win::Utf8(wide);
}

}  // namespace

// A Chinese system's code page 936 is read as GB18030, its superset, as on
// Linux; the four-byte forms are GB18030's own.
std::string CodePageToUtf8(std::string_view text) {
  const UINT acp = ::GetACP();
  return acp == kGbk || acp == kGb18030 ? Gb18030Reading(text) : WholeReading(text);
}

std::string NameAsUtf8(std::string_view name) {
  const auto wide = win::FromAnsi(name);
  return wide ? win::Utf8(*wide) : CodePageToUtf8(name);
}

}  // namespace qv
