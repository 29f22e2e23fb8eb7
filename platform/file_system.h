// The file operations the update run uses to put files in place, behind an
// interface so that tests can make any call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

/// What is at a path itself: a symbolic link is never followed.
enum class EntryKind { None, File, Folder, Link, Other };

/// Windows attribute bits as manifests carry them.
enum : int32_t { faReadOnly = 1, faHidden = 2, faSysFile = 4, faArchive = 32, faNormal = 128 };

/// A file being written. Every failure raises an error carrying the
/// system's message; a write that stores fewer bytes than given fails too.
class IOutputFile {
 public:
  virtual ~IOutputFile() = default;
  /// Gives the file its full length and moves to its start.
  virtual void SetSize(int64_t size) = 0;
  virtual void Write(const void* data, size_t n) = 0;
  /// Writes n bytes at offset, inside what SetSize gave or Write wrote,
  /// without moving where Write goes on: a block mended after the rest.
  virtual void WriteAt(int64_t offset, const void* data, size_t n) = 0;
  /// Sets the permission bits (07777 mask) of the file.
  virtual void SetMode(uint32_t mode) = 0;
  /// Makes the data written so far durable (fdatasync); a rename that
  /// puts the file in place must come after it, or a power cut could leave
  /// the name pointing at an empty file.
  virtual void Sync() = 0;
  /// Closes; raises when the system reports a failure. Durability comes
  /// from Sync, not from this.
  virtual void Close() = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  /// True only for a file, not for a folder.
  virtual bool FileExists(const std::string& path) = 0;
  /// True only for a folder.
  virtual bool DirectoryExists(const std::string& path) = 0;
  /// What lstat finds at path; Other also when it cannot tell.
  virtual EntryKind KindOf(const std::string& path) = 0;
  /// Removes a file or a link by its own name, never what a link points
  /// to, never a folder.
  virtual bool DeleteFile(const std::string& path) = 0;
  /// Removes an empty folder by its own name, never one a link points to.
  virtual bool RemoveFolder(const std::string& path) = 0;
  /// Moves from to to; fails when a file already exists at to.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  /// Moves from over to in one step, replacing whatever is at to. On
  /// failure, errno says why.
  virtual bool ReplaceFile(const std::string& from, const std::string& to) = 0;
  /// Creates every missing level of a folder path.
  virtual bool ForceDirectories(const std::string& path) = 0;
  /// The attribute bits decide the write bits of a regular file (a link is
  /// never followed): read-only (1) clears every write bit, without it the
  /// owner may write; the other bits stay. 0 on success, else the error
  /// number.
  virtual int SetAttributes(const std::string& path, int32_t attributes) = 0;
  /// Marks an old copy moved aside as hidden and system, where the system
  /// has those bits (Windows); elsewhere nothing. Never follows a link;
  /// failures are ignored.
  virtual void HideAside(const std::string& path) = 0;
  /// The permission bits (07777 mask) of an existing file, or -1. On
  /// Windows 0444 for a read-only file and 0666 for any other.
  virtual int PermissionBits(const std::string& path) = 0;
  /// Makes the entries of a folder durable: the renames and new names in it
  /// survive a power cut once this returns. "" is the current folder.
  /// Raises EWriteError.
  virtual void SyncFolder(const std::string& folder) = 0;
  /// Creates a new file for writing, with no one else's bits on it yet.
  /// Fails when anything is at path already (a link included, which is
  /// never followed) and, where the kernel can tell, when resolving path
  /// would lead out of folder (a folder along it swapped for a link).
  /// Raises EFCreateError when it cannot.
  virtual std::unique_ptr<IOutputFile> CreateFile(const std::string& path,
                                                  const std::string& folder) = 0;
  /// Opens an existing regular file to write at its end, under the same
  /// guards as CreateFile: never through a link, never out of folder, and
  /// only a file with no other name and of our own (a second hard link would
  /// let the bytes land in a file elsewhere). Raises EFCreateError when it
  /// cannot.
  virtual std::unique_ptr<IOutputFile> OpenToAppend(const std::string& path,
                                                    const std::string& folder) = 0;
};

/// What a file being written is called until it takes its place: path + kTempSuffix.
inline constexpr const char* kTempSuffix = ".@_tmp";

/// Replaces the file at path with content, never leaving it half-written: a
/// new file beside it (path + kTempSuffix, whatever was there removed by its
/// own name first) with the given permissions, synced, then one rename over
/// it and a sync of the folder, so that after a power cut path holds the old
/// or the new content. Raises EFCreateError or EWriteError; the new file is
/// removed on failure.
void WriteFileAtomically(IFileSystem& fs, const std::string& path, const std::string& content,
                         uint32_t mode);

/// A temporary name beside path that no other writer picks: path, a dot,
/// 24 random and counted hexadecimal digits, then kTempSuffix.
std::string PrivateTempPath(const std::string& path);

/// As WriteFileAtomically, for a path that another process may be writing
/// at the same moment (a publisher's output): the new file takes a name of
/// its own (PrivateTempPath) and nothing at any other name is removed, so
/// only bytes this call wrote and synced reach path.
void WriteFileAtomicallyPrivately(IFileSystem& fs, const std::string& path,
                                  const std::string& content, uint32_t mode);

/// The machine's own file system.
IFileSystem& RealFileSystem();

/// Permission bits the process's umask leaves of mode.
uint32_t UnderUmask(uint32_t mode);

}  // namespace qv
