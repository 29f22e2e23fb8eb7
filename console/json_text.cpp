/*
 * Builds one JSON object by appending to a string: the constructor opens it with the event, Text,
 * Name and Number each add a member and return the object for chaining, and Finish returns a
 * closed copy. Because the event is already there, Key can put a comma before each key it adds.
 * Every string passes through JsonString, so quotes and control characters cannot break the line.
 */
#include "console/json_text.h"

#include "platform/format.h"
#include "platform/text_encoding.h"

namespace qv::console {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative, pass as
        // below 0x20 and be escaped singly, tearing UTF-8 sequences apart.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += Format("\\u%04x", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Three bytes make 24 bits, read from the top as four 6-bit digits: "Man" is 0x4D616E, giving
  // 19, 22, 5 and 46, so "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two digits and "==", two give three digits and "=": "M" becomes "TQ==".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

JsonLine::JsonLine(const std::string& event) { out_ = "{\"event\":" + JsonString(event); }

void JsonLine::Key(const std::string& key) {
  out_ += ',';
  out_ += JsonString(key);
  out_ += ':';
}

JsonLine& JsonLine::Text(const std::string& key, const std::string& bytes) {
  const bool utf8 = IsValidUtf8(bytes);
  Key(key);
  out_ += JsonString(utf8 ? bytes : CodePageToUtf8(bytes));
  if (!utf8) {
    Key(key + "_raw");
    out_ += JsonString(Base64(bytes));
  }
  return *this;
}

JsonLine& JsonLine::Name(const std::string& key, const std::string& bytes) {
  const std::string text = NameAsUtf8(bytes);
  Key(key);
  out_ += JsonString(text);
  if (text != bytes) {
    Key(key + "_raw");
    out_ += JsonString(Base64(bytes));
  }
  return *this;
}

JsonLine& JsonLine::Number(const std::string& key, int64_t value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}

std::string JsonLine::Finish() const { return out_ + "}\n"; }

}  // namespace qv::console
