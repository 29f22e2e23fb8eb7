/*
 * Splits one manifest line at the field separator and converts its fields in order; a missing
 * field raises EListError with its index, and fields past the fourth are not looked at.
 */
#include "common/qv_file_object.h"

#include <cstdint>

#include "common/file_helpers.h"
#include "common/wire.h"
#include "platform/errors.h"
#include "platform/int_convert.h"

namespace qv {
namespace {

const std::string& Field(const std::vector<std::string>& parts, size_t index) {
  if (index >= parts.size()) throw EListError(static_cast<int>(index));
  return parts[index];
}

int64_t SizeOf(const std::string& text, bool wide) {
  // The 64-bit conversion is tried only after the 32-bit one declines: 3000000000 is taken here,
  // while a value above INT64_MAX falls through to StrToInt.
  if (wide && !TryStrToInt(text)) {
    const std::optional<uint64_t> big = TryStrToUInt64(text);
    if (big && *big <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(*big);
  }
  return StrToInt(text);  // raises for what no rule converts
}

}  // namespace

void TQVFileObject::LoadFromLine(const std::string& line, bool wideSizes) {
  const std::vector<std::string> parts = SplitString(line, std::string(1, wire::kFieldSeparator));
  FileName = Field(parts, 0);
  FileSize = SizeOf(Field(parts, 1), wideSizes);
  Digest = Field(parts, 2);
  Attributes = StrToInt(Field(parts, 3));
}

}  // namespace qv
