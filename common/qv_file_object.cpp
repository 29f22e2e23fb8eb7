#include "common/qv_file_object.h"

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

}  // namespace

void TQVFileObject::LoadFromLine(const std::string& line) {
  const std::vector<std::string> parts = SplitString(line, std::string(1, wire::kFieldSeparator));
  FileName = Field(parts, 0);
  FileSize = StrToInt(Field(parts, 1));
  Digest = Field(parts, 2);
  Attributes = StrToInt(Field(parts, 3));
}

}  // namespace qv
