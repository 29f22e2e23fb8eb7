// One JSON object on one line, always valid UTF-8: a text that is not UTF-8
// (servers send their clients' code page, 936 for Chinese systems) is
// written as its reading in this system's code page (GB18030 on Linux, the
// ANSI code page on Windows), with its raw bytes beside it in base64 under
// "<key>_raw".
#pragma once

#include <cstdint>
#include <string>

namespace qv::console {

class JsonLine {
 public:
  explicit JsonLine(const std::string& event);
  JsonLine& Text(const std::string& key, const std::string& bytes);
  /// A listed name, read as its file is named; raw beside it when that
  /// reading is not its bytes.
  JsonLine& Name(const std::string& key, const std::string& bytes);
  JsonLine& Number(const std::string& key, int64_t value);
  /// The object, closed, with a line end.
  std::string Finish() const;

 private:
  void Key(const std::string& key);
  std::string out_;
};

/// text as a JSON string literal; text must be valid UTF-8.
std::string JsonString(const std::string& text);

/// Standard base64 with padding.
std::string Base64(const std::string& bytes);

}  // namespace qv::console
