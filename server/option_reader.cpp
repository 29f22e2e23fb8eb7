/*
 * Walks the command line with one shared cursor, next_: Next() loads an argument and splits off an
 * inline value, and Value() returns that or consumes the argument after it. IntValue() and
 * EncodingValue() go through Value(), so read an option's value once; a second read of "--port 80"
 * would swallow the next option.
 */
#include "server/option_reader.h"

#include "platform/format.h"
#include "platform/int_convert.h"

namespace qv::server {

bool OptionReader::Next() {
  if (next_ >= args_.size()) return false;
  name_ = args_[next_++];
  hasInline_ = false;
  const size_t eq = name_.find('=');
  // Only the first "=" splits: "--version=a=b" gives the name "--version" and the value "a=b".
  if (IsOption() && eq != std::string::npos) {
    inline_ = name_.substr(eq + 1);
    name_.resize(eq);
    hasInline_ = true;
  }
  return true;
}

std::string OptionReader::Value() {
  if (hasInline_) return inline_;
  if (next_ >= args_.size()) throw UsageError(name_ + " needs a value");
  return args_[next_++];
}

int OptionReader::IntValue(int min, int max) {
  const std::string text = Value();
  const auto value = TryStrToInt(text);
  if (!value || *value < min || *value > max)
    throw UsageError(Format("%s: \"%s\" is not an integer from %d to %d", name_.c_str(),
                            text.c_str(), min, max));
  return *value;
}

NameEncoding OptionReader::EncodingValue() {
  const std::string text = Value();
  const auto encoding = NameEncodingNamed(text);
  if (!encoding)
    throw UsageError(Format("%s: \"%s\" is not UTF-8 or CP936", name_.c_str(), text.c_str()));
  return *encoding;
}

}  // namespace qv::server
