/*
 * Passes file operations to the real file system unless Fails picks the call, and then reports an
 * error in the form that operation uses: false, an error number, -1 or an exception. Files opened
 * here come back wrapped in FaultyOutputFile, whose calls go through the same Fails, so FailAt
 * counts calls on the file system and on its open files in one sequence. The wrapper keeps a
 * reference to the file system, which must outlive the files it hands out. The counter and log
 * have no lock, so calls must not overlap.
 */
#include "support/faulty_file_system.h"

#include <cerrno>

#include "platform/errors.h"

namespace qv::test {
namespace {

class FaultyOutputFile : public IOutputFile {
 public:
  FaultyOutputFile(FaultyFileSystem& fs, std::string path, std::unique_ptr<IOutputFile> real)
      : fs_(fs), path_(std::move(path)), real_(std::move(real)) {}

  void SetSize(int64_t size) override {
    // The check comes before the real call, so a failed operation leaves the real file as it was.
    if (fs_.Fails("SetSize", path_)) throw EWriteError(path_, ENOSPC);
    real_->SetSize(size);
  }
  void Write(const void* data, size_t n) override {
    if (fs_.Fails("Write", path_)) throw EWriteError(path_, ENOSPC);
    real_->Write(data, n);
  }
  void WriteAt(int64_t offset, const void* data, size_t n) override {
    if (fs_.Fails("WriteAt", path_)) throw EWriteError(path_, ENOSPC);
    real_->WriteAt(offset, data, n);
  }
  void SetMode(uint32_t mode) override {
    if (fs_.Fails("SetMode", path_)) throw EWriteError(path_, EIO);
    real_->SetMode(mode);
  }
  void Sync() override {
    if (fs_.Fails("Sync", path_)) throw EWriteError(path_, EIO);
    real_->Sync();
  }
  void Close() override {
    if (fs_.Fails("Close", path_)) {
      // Drops the real file without calling its Close. real_ is null from here on, so after a
      // failed Close the wrapper may only be destroyed.
      real_.reset();
      throw EWriteError(path_, EIO);
    }
    real_->Close();
  }

 private:
  FaultyFileSystem& fs_;
  std::string path_;
  std::unique_ptr<IOutputFile> real_;
};

}  // namespace

// Counts before comparing, so the first call is number 1 and a FailAt of 0 never matches. With
// FailAt = 3, the sequence CreateFile, Write, Write fails at the second Write.
bool FaultyFileSystem::Fails(const std::string& op, const std::string& path) {
  ++Calls;
  Log.push_back(op + " " + path);
  // An empty FailIf must be tested first, since calling an empty std::function throws. When FailAt
  // matches, FailIf is not asked.
  const bool fail = Calls == FailAt || (FailIf && FailIf(op, path));
  if (fail) Failed = Log.back();
  return fail;
}

// An injected failure looks the same as a missing file.
bool FaultyFileSystem::FileExists(const std::string& path) {
  return !Fails("FileExists", path) && real_.FileExists(path);
}

bool FaultyFileSystem::DirectoryExists(const std::string& path) {
  return !Fails("DirectoryExists", path) && real_.DirectoryExists(path);
}

// A failed lstat tells nothing: callers must treat it as something there.
EntryKind FaultyFileSystem::KindOf(const std::string& path) {
  return Fails("KindOf", path) ? EntryKind::Other : real_.KindOf(path);
}

bool FaultyFileSystem::DeleteFile(const std::string& path) {
  return !Fails("DeleteFile", path) && real_.DeleteFile(path);
}

bool FaultyFileSystem::RemoveFolder(const std::string& path) {
  return !Fails("RemoveFolder", path) && real_.RemoveFolder(path);
}

bool FaultyFileSystem::RenameFile(const std::string& from, const std::string& to) {
  // Both names reach Log and FailIf as one string, "a -> b", so a rule for one of them must search
  // the string, not compare it whole.
  return !Fails("RenameFile", from + " -> " + to) && real_.RenameFile(from, to);
}

bool FaultyFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  if (Fails("ReplaceFile", from + " -> " + to)) {
    // The real call that would set errno is skipped, so the reason has to be set here for a caller
    // that reads it.
    errno = EACCES;
    return false;
  }
  return real_.ReplaceFile(from, to);
}

bool FaultyFileSystem::ForceDirectories(const std::string& path) {
  return !Fails("ForceDirectories", path) && real_.ForceDirectories(path);
}

void FaultyFileSystem::HideAside(const std::string& path) {
  // There is no result to return, so a failure shows only in Failed and Log.
  if (!Fails("HideAside", path)) real_.HideAside(path);
}

int FaultyFileSystem::SetAttributes(const std::string& path, int32_t attributes) {
  if (Fails("SetAttributes", path)) return EACCES;
  return real_.SetAttributes(path, attributes);
}

int FaultyFileSystem::PermissionBits(const std::string& path) {
  if (Fails("PermissionBits", path)) return -1;
  return real_.PermissionBits(path);
}

void FaultyFileSystem::SyncFolder(const std::string& folder) {
  if (Fails("SyncFolder", folder)) throw EWriteError(folder, EIO);
  real_.SyncFolder(folder);
}

std::unique_ptr<IOutputFile> FaultyFileSystem::CreateFile(const std::string& path,
                                                          const std::string& folder) {
  if (Fails("CreateFile", path)) throw EFCreateError(path, EACCES);
  // If the real call throws, its exception passes through; the call is counted and logged, but
  // Failed stays unchanged.
  return std::make_unique<FaultyOutputFile>(*this, path, real_.CreateFile(path, folder));
}

std::unique_ptr<IOutputFile> FaultyFileSystem::OpenToAppend(const std::string& path,
                                                            const std::string& folder) {
  if (Fails("OpenToAppend", path)) throw EFCreateError(path, EACCES);
  return std::make_unique<FaultyOutputFile>(*this, path, real_.OpenToAppend(path, folder));
}

}  // namespace qv::test
