#include "platform/file_system.h"

#include <atomic>
#include <random>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/paths.h"

namespace qv {
namespace {

// Writes content to temp (created exclusively, never through a link), syncs
// it and renames it over path.
void WriteThrough(IFileSystem& fs, const std::string& path, const std::string& temp,
                  const std::string& content, uint32_t mode) {
  const std::string folder = FolderOf(path);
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

}  // namespace

void WriteFileAtomically(IFileSystem& fs, const std::string& path, const std::string& content,
                         uint32_t mode) {
  const std::string temp = path + kTempSuffix;
  // A leftover, or a link planted there, goes by its own name; the new file
  // is then created exclusively, never through a link.
  if (fs.KindOf(temp) != EntryKind::None) fs.DeleteFile(temp);
  WriteThrough(fs, path, temp, content, mode);
}

std::string PrivateTempPath(const std::string& path) {
  // Random bits keep other processes off the name, the counter this one's
  // own threads; the exclusive create catches whatever is left.
  static std::atomic<uint32_t> counter{0};
  std::random_device random;
  const uint64_t bits = (static_cast<uint64_t>(random()) << 32) ^ random();
  return path +
         Format(".%016llx%08x", static_cast<unsigned long long>(bits),
                static_cast<unsigned>(counter.fetch_add(1))) +
         kTempSuffix;
}

void WriteFileAtomicallyPrivately(IFileSystem& fs, const std::string& path,
                                  const std::string& content, uint32_t mode) {
  WriteThrough(fs, path, PrivateTempPath(path), content, mode);
}

}  // namespace qv
