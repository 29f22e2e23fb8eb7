// Walking a command line of "--name value" / "--name=value" options.
#pragma once

#include <string>
#include <vector>

#include "platform/errors.h"
#include "server/name_encoding.h"

namespace qv::server {

/// A command line the program cannot run with; the message says why.
class UsageError : public Exception {
 public:
  using Exception::Exception;
};

class OptionReader {
 public:
  explicit OptionReader(std::vector<std::string> args) : args_(std::move(args)) {}

  /// Moves to the next argument; false after the last.
  bool Next();
  /// "--name" of an option, or the argument itself when it is no option.
  const std::string& Name() const { return name_; }
  bool IsOption() const { return name_.rfind("--", 0) == 0; }
  /// The option's value: after "=", or the next argument.
  std::string Value();
  /// The value as an integer from min to max, by the engine's conversion.
  int IntValue(int min, int max);
  /// The value as a name encoding: UTF-8 or CP936.
  NameEncoding EncodingValue();

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;
  std::string name_;
  bool hasInline_ = false;
  std::string inline_;
};

}  // namespace qv::server
