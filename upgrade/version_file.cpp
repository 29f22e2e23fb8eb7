/*
 * Reads the stored version back as a first line and writes it as a single line, so the two
 * functions agree on the format.
 */
#include "upgrade/version_file.h"

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/text_lines.h"

namespace qv {

std::string ReadVersionFile(const std::string& path) {
  if (!FileExists(path)) return {};
  InputFile file;
  if (!file.Open(path)) throw EFOpenError(path, file.Error());
  // Only the first line counts; a version line never comes near this size.
  constexpr size_t kMaxRead = 65536;
  std::string text(kMaxRead, '\0');
  size_t have = 0;
  // Read may hand over fewer bytes than asked for, so the loop goes on until 0 marks the end or
  // the buffer is full.
  while (have < kMaxRead) {
    const int64_t got = file.Read(text.data() + have, kMaxRead - have);
    if (got < 0) throw EFOpenError(path, file.Error());
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  text.resize(have);
  const auto lines = SplitLines(text);
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace qv

namespace qv {

void WriteVersionFile(IFileSystem& fs, const std::string& path, const std::string& version) {
  // An empty version gives an empty file, without even a line break.
  WriteFileAtomically(fs, path, version.empty() ? std::string() : version + "\r\n",
                      UnderUmask(0644));
}

}  // namespace qv
