#include "upgrade/transfer/file_placement.h"

#include "platform/file_identity.h"
#include "platform/paths.h"

namespace qv {
namespace {

// A new file is a program when it starts like one.
bool LooksExecutable(const std::string& head) {
  return head.rfind(
             "\x7f"
             "ELF",
             0) == 0 ||
         head.rfind("#!", 0) == 0;
}

}  // namespace

// Where a system cuts long names (Wine does, at 255 bytes of the Linux
// name), a file's temporary or swap path can be the file itself.
bool IsOneFile(const std::string& a, const std::string& b) {
  const auto x = LStatIdentity(a);
  const auto y = LStatIdentity(b);
  return x && y && x->Inode == y->Inode && x->Device == y->Device;
}

void HideFile(IFileSystem& fs, const std::string& path) { fs.HideAside(path); }

// Whatever is at the temporary path goes by its own name. An old copy at the
// swap path is deleted only while the target holds a file: otherwise it is
// the only copy left, and it goes back first.
// A file or link the system refuses to remove (under Wine, a Unix link,
// which no Windows call removes without its target) fails the file.
bool FilePlacement::ClearLeftovers(const std::string& target, const std::string& temp,
                                   const std::string& swap) {
  IFileSystem& fs = ctx_.Fs;
  if (IsOneFile(temp, target) || IsOneFile(swap, target)) return false;
  if (fs.KindOf(temp) != EntryKind::None && !fs.DeleteFile(temp) &&
      fs.KindOf(temp) != EntryKind::None)
    return false;
  const EntryKind swapKind = fs.KindOf(swap);
  if (swapKind == EntryKind::Link) fs.DeleteFile(swap);  // never a copy of ours
  // Nothing, a folder, or what lstat could not tell stays as it is.
  if (swapKind != EntryKind::File) return true;
  if (fs.KindOf(target) == EntryKind::File) {
    if (!fs.DeleteFile(swap) && fs.KindOf(swap) == EntryKind::File) return false;
  } else if (fs.RenameFile(swap, target)) {  // never over whatever is there
    NoteChanged(target, false);
  }
  return true;
}

void FilePlacement::Install(const TPendingFile& pending, IOutputFile& file, const std::string& from,
                            const std::string& swap, bool newFolders, const std::string& head) {
  IFileSystem& fs = ctx_.Fs;
  const std::string& target = pending.Path;
  file.SetMode(NewFileMode(target, head));
  file.Sync();  // the data is on the disk before the name points at it
  file.Close();
  // A rename onto itself does nothing: the name did not take the file.
  if (IsOneFile(from, target) || !PutInPlace(from, target, swap)) {
    ctx_.FailFile(target, FailureKind::LocalWrite);
    return;
  }
  NoteChanged(target, newFolders);
  // What an earlier cut download left of the old release is of no use now.
  const std::string part = target + kPartSuffix;
  if (from != part && fs.KindOf(part) != EntryKind::None && !IsOneFile(part, target))
    fs.DeleteFile(part);
  if (ctx_.Hooks.FileFinished) ctx_.Hooks.FileFinished();
  fs.SetAttributes(target, pending.Object->Attributes);
}

void FilePlacement::NoteChanged(const std::string& target, bool newFolders) {
  std::string folder = FolderOf(target);
  changedFolders_.insert(folder);
  // A new folder is a new name in its parent, up to the program folder.
  const std::string& top = ctx_.Folder;
  while (newFolders && folder.size() > top.size() && folder.rfind(top, 0) == 0) {
    folder = FolderOf(folder.substr(0, folder.size() - 1));
    changedFolders_.insert(folder);
  }
}

void FilePlacement::SyncChangedFolders() {
  std::set<std::string> folders;
  folders.swap(changedFolders_);
  for (const std::string& folder : folders) ctx_.Fs.SyncFolder(folder);
}

// One rename over the target; only when that fails, the old copy is moved
// aside first, and moved back when the new one still cannot take its place.
bool FilePlacement::PutInPlace(const std::string& temp, const std::string& target,
                               const std::string& swap) {
  IFileSystem& fs = ctx_.Fs;
  if (fs.ReplaceFile(temp, target)) return true;
  // Only a file is moved aside: a folder or a link stays where it is.
  if (fs.KindOf(target) != EntryKind::File) return false;
  if (!fs.RenameFile(target, swap)) return false;
  HideFile(fs, swap);
  if (fs.ReplaceFile(temp, target)) return true;
  fs.RenameFile(swap, target);
  return false;
}

// A replaced file keeps the old copy's permissions, but never set-user-ID,
// set-group-ID or sticky on downloaded content; a new one is runnable when it
// looks like a program.
uint32_t FilePlacement::NewFileMode(const std::string& target, const std::string& head) {
  const int oldMode = ctx_.Fs.PermissionBits(target);
  if (oldMode >= 0) return static_cast<uint32_t>(oldMode) & 0777;
  return UnderUmask(0644) | (LooksExecutable(head) ? UnderUmask(0111) : 0);
}

}  // namespace qv
