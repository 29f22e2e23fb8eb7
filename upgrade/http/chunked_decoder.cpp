/*
 * Decodes chunked framing as a state machine over input cut at arbitrary points. Feed gathers a
 * line in line_, across calls if need be, and Line handles it by what is expected: a size, the
 * line end after data, or a trailer. A nonzero size switches to Data, where the caller moves the
 * bytes itself and reports them through Took, which returns to framing.
 */
#include "upgrade/http/chunked_decoder.h"

#include <algorithm>

#include "platform/int_convert.h"

namespace qv::http {

size_t ChunkedDecoder::Feed(std::string_view bytes) {
  size_t taken = 0;
  while (state_ == State::Framing && taken < bytes.size()) {
    // limit is what the current line, or the whole trailer section, may still take. A trailer that
    // has used its allowance exactly gets 0, so its next byte is refused.
    const size_t limit =
        expect_ == Expect::Trailer ? kMaxTrailerSize - trailerBytes_ : kMaxChunkLine - line_.size();
    const std::string_view rest = bytes.substr(taken);
    const size_t lf = rest.substr(0, limit).find('\n');
    if (lf == std::string_view::npos) {
      const size_t take = std::min(rest.size(), limit);
      line_.append(rest.data(), take);
      taken += take;
      if (expect_ == Expect::Trailer) trailerBytes_ += take;
      if (take == limit) Refuse("a chunk line or trailer that never ends");
      break;
    }
    line_.append(rest.data(), lf);
    taken += lf + 1;
    if (expect_ == Expect::Trailer) trailerBytes_ += lf + 1;
    // Stripped after the line is joined, so a CR that came in an earlier Feed than its LF is
    // handled too.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    Line(line_);
    line_.clear();
  }
  return taken;
}

void ChunkedDecoder::Took(uint64_t n) {
  n = std::min(n, left_);
  left_ -= n;
  total_ += n;
  // The chunk's data is followed by its own line end, which must be consumed before the next size
  // line.
  if (left_ == 0 && state_ == State::Data) {
    state_ = State::Framing;
    expect_ = Expect::DataEnd;
  }
}

void ChunkedDecoder::Refuse(std::string why) {
  state_ = State::Bad;
  problem_ = std::move(why);
}

void ChunkedDecoder::Line(std::string_view line) {
  if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
    return Refuse("a bare CR or NUL in the chunked framing");
  switch (expect_) {
    case Expect::Size:
      return SizeLine(line);
    case Expect::DataEnd:
      if (!line.empty()) return Refuse("a chunk longer than its size");
      expect_ = Expect::Size;
      return;
    case Expect::Trailer:
      if (line.empty()) {
        state_ = State::Done;
        return;
      }
      // Trailer fields say nothing the updater uses; they are only bounded.
      if (++trailerFields_ > kMaxTrailerFields) return Refuse("more than 100 trailer fields");
      if (line.front() == ' ' || line.front() == '\t' || line.find(':') == std::string_view::npos)
        return Refuse("a malformed trailer field");
      return;
  }
}

void ChunkedDecoder::SizeLine(std::string_view line) {
  uint64_t size = 0;
  size_t n = 0;
  for (; n < line.size(); ++n) {
    const int digit = HexDigit(line[n]);
    if (digit < 0) break;
    // Fifteen digits are 60 bits, so size cannot overflow; leading zeros count towards the limit.
    // "1a" gives 1 * 16 + 10 = 26.
    if (n == 15) return Refuse("a chunk size of more than 15 hex digits");
    size = size * 16 + static_cast<uint64_t>(digit);
  }
  if (n == 0) return Refuse("a chunk size that is not hexadecimal");
  // What follows the size may only be whitespace and extensions, which are
  // ignored.
  std::string_view rest = line.substr(n);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() != ';') return Refuse("a chunk size followed by other text");
  for (char c : rest)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return Refuse("a control in a chunk extension");
  // A zero size is the last chunk: no data follows, just trailer fields up to an empty line.
  if (size == 0) {
    expect_ = Expect::Trailer;
    return;
  }
  left_ = size;
  state_ = State::Data;
}

}  // namespace qv::http
