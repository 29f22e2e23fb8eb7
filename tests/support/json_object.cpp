/*
 * Reads flat JSON objects, one per line, into maps of text; numbers keep their digits as written.
 * ParseJsonObject drives a Reader whose position only moves forward, and gives up at the first
 * thing out of place, including whitespace between tokens. ParseJsonLines applies it line by line
 * and turns a bad line into a test failure.
 */
#include "support/json_object.h"

#include <gtest/gtest.h>

#include <cctype>

namespace qv::test {
namespace {

// Holds a reference to the text, which must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  bool Eat(char c) {
    // Moves on only when the character matches, so a caller can try something else at the same
    // place.
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  // Appends to out, so the caller passes it empty. Without an opening quote nothing is consumed,
  // which lets ParseJsonObject try Number next.
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (i_ + 4 > s_.size()) return false;
          const unsigned long cp = std::stoul(s_.substr(i_, 4), nullptr, 16);
          i_ += 4;
          if (cp >= 0x80) return false;  // the console escapes control bytes only
          out += static_cast<char>(cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // Takes whole numbers only: "1.5" yields "1", and the leftover ".5" makes ParseJsonObject refuse
  // the line.
  bool Number(std::string& out) {
    const size_t start = i_;
    Eat('-');
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    out = s_.substr(start, i_ - start);
    return !out.empty() && out != "-";
  }
  bool AtEnd() const { return i_ == s_.size(); }

 private:
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<JsonObject> ParseJsonObject(const std::string& line) {
  Reader r(line);
  JsonObject out;
  if (!r.Eat('{')) return std::nullopt;
  // The empty object is handled apart, because the loop below demands at least one pair.
  if (r.Eat('}')) return r.AtEnd() ? std::optional(out) : std::nullopt;
  do {
    std::string key, value;
    if (!r.String(key) || !r.Eat(':')) return std::nullopt;
    if (!r.String(value) && !r.Number(value)) return std::nullopt;
    // A repeated key refuses the whole object.
    if (!out.emplace(key, value).second) return std::nullopt;
  } while (r.Eat(','));
  if (!r.Eat('}') || !r.AtEnd()) return std::nullopt;
  return out;
}

std::vector<JsonObject> ParseJsonLines(const std::string& text) {
  std::vector<JsonObject> events;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // A final line break does not produce an extra empty line, but an empty line in between counts
    // as a bad one.
    start = end == std::string::npos ? text.size() : end + 1;
    const auto object = ParseJsonObject(line);
    // EXPECT lets the remaining lines be read after a bad one, which is left out of the result.
    EXPECT_TRUE(object.has_value()) << line;
    if (object) events.push_back(*object);
  }
  return events;
}

}  // namespace qv::test
