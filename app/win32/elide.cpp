/*
 * Fits a text into a pixel width by cutting characters and putting an ellipsis in their place.
 * Elide searches for the largest number of characters that fits, and measures each candidate as
 * Cut would build it.
 */
#include "app/win32/elide.h"

#include <climits>

namespace qv::win32 {
namespace {

constexpr wchar_t kEllipsis[] = L"\u2026";

bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Keeps kept characters of text around the ellipsis.
std::wstring Cut(const std::wstring& text, size_t kept, ElideMode mode) {
  // In the middle mode the head gets the odd character: 5 kept gives 3 in front and 2 behind.
  size_t head = mode == ElideMode::Right ? kept : (kept + 1) / 2;
  size_t tail = kept - head;
  // A cut between the halves of a pair drops the other half too, so fewer than kept characters may
  // remain.
  if (head > 0 && head < text.size() && IsLowSurrogate(text[head])) --head;
  size_t tailStart = text.size() - tail;
  if (tail > 0 && tailStart < text.size() && IsLowSurrogate(text[tailStart])) ++tailStart;
  return text.substr(0, head) + kEllipsis + text.substr(tailStart);
}

}  // namespace

int TextWidth(HDC dc, const std::wstring& text) {
  if (text.empty()) return 0;
  SIZE size{};
  const int n = text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
  ::GetTextExtentPoint32W(dc, text.c_str(), n, &size);
  return size.cx;
}

std::wstring Elide(HDC dc, const std::wstring& text, int maxWidth, ElideMode mode) {
  if (TextWidth(dc, text) <= maxWidth) return text;
  // The width grows with the characters kept: the largest count that fits.
  size_t low = 0;
  size_t high = text.size() - 1;
  while (low < high) {
    // Rounded up so that the search ends: with low 3 and high 4, rounding down would try 3 again
    // for ever.
    const size_t mid = low + (high - low + 1) / 2;
    if (TextWidth(dc, Cut(text, mid, mode)) <= maxWidth)
      low = mid;
    else
      high = mid - 1;
  }
  // With low at 0 this is the ellipsis alone, returned even if it is wider than maxWidth.
  return Cut(text, low, mode);
}

}  // namespace qv::win32
