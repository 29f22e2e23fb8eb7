/*
 * Parses a response head from input cut at arbitrary points. Feed joins the bytes of a line in
 * line_ and passes each finished line to Line, which sends the first to StatusLine, later ones to
 * Field and the empty one to Finish. Fields fill head_ as they come, while rules that span several
 * fields wait for Finish. The first refusal sets Bad and stops the parser, so head() is complete
 * only in state Done.
 */
#include "upgrade/http/response_head.h"

#include <cstring>

namespace qv::http {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool TokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating zero of its string, so a NUL has to be excluded first.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool Ows(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && Ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && Ows(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only: a sign, a space or a list could read as another length
// to another parser on the way.
std::optional<uint64_t> Decimal(std::string_view text, uint64_t max) {
  // Nineteen digits always fit in 64 bits, so the loop cannot wrap before the comparison with max.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Calls each(element) for every element of a comma-separated list,
// trimmed, empty ones skipped.
template <typename Each>
void ForEachListed(std::string_view value, Each each) {
  while (!value.empty()) {
    // Without a comma, substr takes all that is left and the loop ends after this element. "a, ,b"
    // calls each with "a" and "b".
    const size_t comma = value.find(',');
    const std::string_view element = Trim(value.substr(0, comma));
    if (!element.empty()) each(element);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string ResponseHead::StatusText() const {
  std::string text = "HTTP " + std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  return text;
}

size_t HeadParser::Feed(std::string_view bytes) {
  size_t taken = 0;
  while (state_ == State::More && taken < bytes.size()) {
    const std::string_view rest = bytes.substr(taken);
    // The allowance covers the whole head, line ends included, and carries over between calls. A
    // head whose final LF is byte 16384 still passes; one that is unfinished there is refused.
    const size_t room = kMaxHeadSize - total_;
    const size_t lf = rest.substr(0, room).find('\n');
    if (lf == std::string_view::npos) {
      const size_t take = std::min(rest.size(), room);
      line_.append(rest.data(), take);
      taken += take;
      total_ += take;
      if (total_ == kMaxHeadSize) Refuse("the response head is longer than 16 KiB");
      break;
    }
    line_.append(rest.data(), lf);
    // Bytes after the final empty line are not counted as taken, so the caller can tell where the
    // body begins.
    taken += lf + 1;
    total_ += lf + 1;
    // CR LF ends a line; a lone LF is taken as well, a CR anywhere else is not.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    Line(line_);
    line_.clear();
  }
  return taken;
}

void HeadParser::Refuse(std::string why) {
  state_ = State::Bad;
  problem_ = std::move(why);
}

void HeadParser::Line(std::string_view line) {
  if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
    return Refuse("a bare CR or NUL in the response head");
  // Comes before the empty-line test, so an empty first line is refused as a bad status line
  // instead of ending the head.
  if (!statusSeen_) return StatusLine(line);
  if (line.empty()) return Finish();
  // A folded line could join what another reader splits.
  if (Ows(line.front())) return Refuse("a folded header line");
  if (++fields_ > kMaxHeadFields) return Refuse("more than 100 header fields");
  Field(line);
}

void HeadParser::StatusLine(std::string_view line) {
  statusSeen_ = true;
  // "HTTP/1.x 200 Reason"; the reason may be empty, even with no space.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' ||
      line[8] != ' ')
    return Refuse("not an HTTP/1.x status line");
  head_.minorVersion = line[7] - '0';
  // The length test above guarantees these three characters: "HTTP/1.1 404" is exactly 12 long and
  // gives 4 * 100 + 0 * 10 + 4.
  const std::string_view code = line.substr(9, 3);
  if (code[0] < '1' || code[0] > '5' || code[1] < '0' || code[1] > '9' || code[2] < '0' ||
      code[2] > '9')
    return Refuse("not an HTTP/1.x status line");
  head_.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (line.size() > 12 && line[12] != ' ') return Refuse("not an HTTP/1.x status line");
  // min keeps substr in range when the line ends right after the code: position 13 of a
  // 12-character line would throw.
  for (char c : Trim(line.substr(std::min<size_t>(line.size(), 13))))
    head_.reason += c >= 0x20 && c < 0x7f ? c : '?';
}

void HeadParser::Field(std::string_view line) {
  const size_t colon = line.find(':');
  // The name ends at the first colon, so a value may hold more of them, as a URL in Location does.
  if (colon == std::string_view::npos || colon == 0) return Refuse("a header line without a name");
  const std::string_view name = line.substr(0, colon);
  for (char c : name)
    if (!TokenChar(c)) return Refuse("a header name with a space or a separator");
  const std::string_view value = Trim(line.substr(colon + 1));
  for (char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return Refuse("a control in a header value");
  if (SameNoCase(name, "Content-Length")) {
    const std::optional<uint64_t> length = Decimal(value, kMaxContentLength);
    if (!length) return Refuse("a Content-Length that is not one number");
    // A repeated field with the same number is accepted: 5 and 5 pass, 5 and 6 do not. A list in
    // one field, "5, 5", already failed in Decimal.
    if (head_.contentLength && *head_.contentLength != *length)
      return Refuse("two different Content-Length values");
    head_.contentLength = length;
  } else if (SameNoCase(name, "Transfer-Encoding")) {
    bool bad = false;
    ForEachListed(value, [&](std::string_view coding) {
      // head_.chunked outlives the field, so "chunked" named again is refused whether in the same
      // list or in a later field. "gzip, chunked" fails at its first element.
      if (!SameNoCase(coding, "chunked") || head_.chunked) bad = true;
      head_.chunked = true;
    });
    // The second test catches a value that names no coding at all, such as an empty one.
    if (bad || !head_.chunked) return Refuse("a transfer coding other than chunked once");
  } else if (SameNoCase(name, "Connection")) {
    // Options are gathered over all Connection fields; Finish weighs them once the version and
    // every field are known.
    ForEachListed(value, [&](std::string_view option) {
      if (SameNoCase(option, "close")) closeSaid_ = true;
      if (SameNoCase(option, "keep-alive")) keepAlive_ = true;
    });
  } else if (SameNoCase(name, "Location")) {
    // A flag is needed because an empty location could be either an absent field or an empty one.
    if (hasLocation_) return Refuse("two Location fields");
    hasLocation_ = true;
    head_.location = value;
  } else if (SameNoCase(name, "Content-Range")) {
    if (head_.hasContentRange) return Refuse("two Content-Range fields");
    head_.hasContentRange = true;
    head_.contentRange = value;
  }
}

void HeadParser::Finish() {
  // Both framings at once is how a body gets smuggled past one reader.
  if (head_.chunked && head_.contentLength)
    return Refuse("both Transfer-Encoding and Content-Length");
  // HTTP/1.0 does not define the chunked coding, so the end of such a body would be open to
  // interpretation.
  if (head_.chunked && head_.minorVersion == 0)
    return Refuse("Transfer-Encoding in an HTTP/1.0 response");
  // HTTP/1.0 keeps the connection only when it says so; a keep-alive on
  // 1.1 changes nothing, and a close always wins.
  head_.close = closeSaid_ || (head_.minorVersion == 0 && !keepAlive_);
  state_ = State::Done;
}

}  // namespace qv::http
