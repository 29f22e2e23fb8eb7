#include "upgrade/run/version_file.h"

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/text_lines.h"

namespace qv {

std::string ReadVersionFile(const std::string& path) {
  if (!FileExists(path)) return {};
  InputFile file;
  // Only the first line counts; a version line never comes near this size.
  constexpr size_t kMaxRead = 65536;
  std::string text;
  if (!file.Open(path) || !file.ReadRest(text, kMaxRead)) throw EFOpenError(path, file.Error());
  const auto lines = SplitLines(text);
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace qv

namespace qv {

void WriteVersionFile(IFileSystem& fs, const std::string& path, const std::string& version) {
  WriteFileAtomically(fs, path, version.empty() ? std::string() : version + "\r\n",
                      UnderUmask(0644));
}

}  // namespace qv
