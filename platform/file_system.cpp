#include "platform/file_system.h"

#include "platform/errors.h"
#include "platform/paths.h"

namespace qv {

void WriteFileAtomically(IFileSystem& fs, const std::string& path, const std::string& content,
                         uint32_t mode) {
  const std::string temp = path + kTempSuffix;
  const std::string folder = FolderOf(path);
  // A leftover, or a link planted there, goes by its own name; the new file
  // is then created exclusively, never through a link.
  if (fs.KindOf(temp) != EntryKind::None) fs.DeleteFile(temp);
  try {
    auto file = fs.CreateFile(temp, folder);
    if (!content.empty()) file->Write(content.data(), content.size());
    file->SetMode(mode);
    file->Sync();
    file->Close();
  } catch (const Exception&) {
    fs.DeleteFile(temp);
    throw;
  }
  if (!fs.ReplaceFile(temp, path)) {
    const int err = LastSystemError();
    fs.DeleteFile(temp);
    throw EFCreateError(path, err);
  }
  fs.SyncFolder(folder);
}

}  // namespace qv
