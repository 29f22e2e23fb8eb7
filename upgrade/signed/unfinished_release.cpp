#include "upgrade/signed/unfinished_release.h"

#include <cerrno>

#include "common/wire.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "platform/text_lines.h"

namespace qv {
namespace {

// A name and a line end; a bigger file is no file of ours.
constexpr size_t kMaxFile = 4096;

}  // namespace

bool ReadUnfinishedRelease(const std::string& path, std::string& name) {
  name.clear();
  if (!PathExists(path)) return false;
  InputFile file;
  std::string text;
  // Present but unreadable or damaged: still between releases, with no
  // release to finish.
  if (!file.Open(path) || !file.ReadRest(text, kMaxFile + 1) || text.size() > kMaxFile) return true;
  const std::vector<std::string> lines = SplitLines(text);
  if (!lines.empty() && wire::ObjectIdOfHex(lines[0])) name = lines[0];
  return true;
}

void WriteUnfinishedRelease(IFileSystem& fs, const std::string& path, const std::string& name) {
  WriteFileAtomically(fs, path, name + "\r\n", UnderUmask(0644));
}

void ClearUnfinishedRelease(IFileSystem& fs, const std::string& path) {
  if (fs.KindOf(path) == EntryKind::None) return;
  errno = 0;
  if (!fs.DeleteFile(path)) throw EFCreateError(path, LastSystemError());
  fs.SyncFolder(FolderOf(path));
}

}  // namespace qv
