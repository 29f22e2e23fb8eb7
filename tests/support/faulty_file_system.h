// The real file system with failures on demand: the k-th call of any kind, or
// every call that a rule picks. Every call is logged as "Op path".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qv::test {

class FaultyFileSystem : public IFileSystem {
 public:
  /// Fails call number FailAt (1-based) of any operation; 0 fails none.
  int FailAt = 0;
  /// Also fails every call for which it returns true (op is e.g. "CreateFile").
  std::function<bool(const std::string& op, const std::string& path)> FailIf;
  int Calls = 0;
  std::vector<std::string> Log;
  /// The call that failed, "" when none did.
  std::string Failed;

  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  EntryKind KindOf(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool RemoveFolder(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool ReplaceFile(const std::string& from, const std::string& to) override;
  bool ForceDirectories(const std::string& path) override;
  int SetAttributes(const std::string& path, int32_t attributes) override;
  void HideAside(const std::string& path) override;
  int PermissionBits(const std::string& path) override;
  void SyncFolder(const std::string& folder) override;
  std::unique_ptr<IOutputFile> CreateFile(const std::string& path,
                                          const std::string& folder) override;
  std::unique_ptr<IOutputFile> OpenToAppend(const std::string& path,
                                            const std::string& folder) override;

  /// Counts and logs one call; true when it is to fail.
  bool Fails(const std::string& op, const std::string& path);

 private:
  IFileSystem& real_ = RealFileSystem();
};

}  // namespace qv::test
