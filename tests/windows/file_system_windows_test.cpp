// What only Windows has: junctions and symbolic links, a running program's
// file, hard links, the hidden and system attributes, a named-mutex lock
// another process holds.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
// The interface's own names, not the system's ANSI/wide macros.
#undef CreateFile
#undef DeleteFile
#undef ReplaceFile

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/input_file.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::wstring W(const std::string& path) { return std::filesystem::path(path).wstring(); }

// A junction (mount point) at link leading to target, as mklink /J makes.
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryW(W(link).c_str(), nullptr)) return false;
  const std::wstring print = std::filesystem::path(target).make_preferred().wstring();
  const std::wstring substitute = L"\\??\\" + print;
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<BYTE> buffer(16 + names);
  auto put16 = [&](size_t at, size_t value) {
    buffer[at] = static_cast<BYTE>(value);
    buffer[at + 1] = static_cast<BYTE>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, 8 + names);                                   // data length
  put16(8, 0);                                           // substitute offset
  put16(10, substitute.size() * sizeof(wchar_t));        // substitute length
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // print offset
  put16(14, print.size() * sizeof(wchar_t));             // print length
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  const HANDLE h =
      ::CreateFileW(W(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  const bool ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr);
  ::CloseHandle(h);
  return ok;
}

bool MakeSymlink(const std::string& link, const std::string& target, bool folder) {
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return ::CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(), flags) != 0;
}

// A copy of the test child program, running until killed.
class Child {
 public:
  Child(const std::wstring& program, const std::wstring& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!::CreatePipe(&out_, &write, &inherit, 0)) return;
    ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = write;
    start.hStdError = write;
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + program + L"\" " + args;
    if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &start, &info)) {
      process_ = info.hProcess;
      ::CloseHandle(info.hThread);
    }
    ::CloseHandle(write);
  }
  ~Child() {
    Kill();
    if (out_ != nullptr) ::CloseHandle(out_);
  }

  /// The first line the child wrote, once it wrote it.
  std::string FirstLine() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(out_, &c, 1, &got, nullptr) && got == 1 && c != '\n')
      if (c != '\r') line += c;
    return line;
  }

  void Kill() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
};

std::wstring ChildProgram() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / L"windows_test_child.exe";
}

std::string Written(const std::string& path, const std::string& folder, const char* text) {
  try {
    auto file = RealFileSystem().CreateFile(path, folder);
    file->Write(text, std::strlen(text));
    file->Close();
    return "";
  } catch (const EFCreateError& e) {
    return e.what();
  }
}

// A new file goes only where nothing is yet, below its folder: a real
// folder on the way is fine, a way up or a path elsewhere is not.
TEST(WindowsFiles, CreateFileStaysBelowItsFolder) {
  test::TempDir dir;
  test::TempDir outside;
  const std::string root = dir.Path() + "root/";
  dir.Write("root/existing", "kept");
  dir.Write("root/real/x", "");
  const struct {
    std::string path;
    bool created;
  } cases[] = {{root + "existing", false},
               {root + "../escaped", false},
               {root + "real/new", true},
               {outside.Path() + "named", false}};
  for (const auto& c : cases) EXPECT_EQ(Written(c.path, root, "x").empty(), c.created) << c.path;
  EXPECT_EQ(test::ReadAll(root + "existing"), "kept");
  EXPECT_EQ(test::ReadAll(root + "real/new"), "x");
  EXPECT_EQ(test::ReadAll(dir.Path() + "escaped"), "<missing>");
  EXPECT_EQ(test::ReadAll(outside.Path() + "named"), "<missing>");
}

// Nothing is created through a junction or a symbolic link, whether it
// stands for a level on the way or for the file itself, and a link goes by
// its own name only.
TEST(WindowsFiles, NothingIsWrittenThroughAReparsePoint) {
  test::TempDir dir;
  test::TempDir outside;
  const std::string root = dir.Path();
  outside.Write("live", "outside");
  if (!MakeJunction(root + "junction", outside.Path())) {
    // Wine 8 makes none, and shows a Unix link as what it leads to.
    GTEST_SKIP() << "this system makes no reparse points (error " << ::GetLastError() << ")";
  }
  const bool symlinks = MakeSymlink(root + "folderlink", outside.Path(), true) &&
                        MakeSymlink(root + "filelink", outside.Path() + "live", false);
  const struct {
    const char* name;
    bool needsSymlinks;
  } cases[] = {{"junction/new", false},
               {"junction/deeper/new", false},
               {"folderlink/new", true},
               {"filelink", true}};
  for (const auto& c : cases) {
    if (c.needsSymlinks && !symlinks) continue;
    EXPECT_NE(Written(root + c.name, root, "x"), "") << c.name;
  }
  EXPECT_EQ(test::ReadAll(outside.Path() + "live"), "outside");
  EXPECT_EQ(test::ReadAll(outside.Path() + "new"), "<missing>");
  if (symlinks) {
    EXPECT_THROW(RealFileSystem().OpenToAppend(root + "filelink", root), EFCreateError);
  }
  IFileSystem& fs = RealFileSystem();
  EXPECT_EQ(fs.KindOf(root + "junction"), EntryKind::Link);
  EXPECT_NE(fs.SetAttributes(root + "junction", faReadOnly), 0);
  EXPECT_FALSE(LStatIdentity(root + "junction")->Regular);
  EXPECT_TRUE(fs.RemoveFolder(root + "junction"));
  if (symlinks) {
    EXPECT_EQ(fs.KindOf(root + "filelink"), EntryKind::Link);
    EXPECT_TRUE(fs.DeleteFile(root + "filelink"));
  }
  EXPECT_EQ(test::ReadAll(outside.Path() + "live"), "outside");
}

// The swap path: a running program's file can be neither replaced nor
// deleted, but it can be renamed away and the new one moved in; the copy
// moved aside goes once the program ended.
TEST(WindowsFiles, ARunningProgramIsRenamedAwayThenReplaced) {
  test::TempDir dir;
  IFileSystem& fs = RealFileSystem();
  const std::string program = dir.Path() + "prog.exe";
  const std::string temp = program + kTempSuffix;
  const std::string swap = program + ".@_swp";
  ASSERT_TRUE(::CopyFileW(ChildProgram().c_str(), W(program).c_str(), TRUE));
  Child running(W(program), L"sleep");
  ASSERT_EQ(running.FirstLine(), "ready");
  ASSERT_EQ(Written(temp, dir.Path(), "new"), "");
  EXPECT_FALSE(fs.ReplaceFile(temp, program));
  EXPECT_FALSE(fs.DeleteFile(program));
  EXPECT_TRUE(fs.RenameFile(program, swap));
  EXPECT_TRUE(fs.ReplaceFile(temp, program));
  EXPECT_EQ(test::ReadAll(program), "new");
  EXPECT_FALSE(fs.DeleteFile(swap));  // still running: left for the next run
  running.Kill();
  EXPECT_TRUE(fs.DeleteFile(swap));
  EXPECT_EQ(fs.KindOf(swap), EntryKind::None);
}

// A part file with a second name is never gone on with: the bytes would
// land in the other file too.
TEST(WindowsFiles, OpenToAppendRefusesAFileWithTwoNames) {
  test::TempDir dir;
  const std::string part = dir.Write("part", "abc");
  ASSERT_TRUE(::CreateHardLinkW(W(dir.Path() + "other").c_str(), W(part).c_str(), nullptr));
  EXPECT_THROW(RealFileSystem().OpenToAppend(part, dir.Path()), EFCreateError);
  ASSERT_TRUE(::DeleteFileW(W(dir.Path() + "other").c_str()));
  auto file = RealFileSystem().OpenToAppend(part, dir.Path());
  file->Write("d", 1);
  file->Close();
  EXPECT_EQ(test::ReadAll(part), "abcd");
}

// Read-only, hidden and system follow the bits, set and cleared; archive
// stays as the file has it; a read-only file is still replaced and deleted.
TEST(WindowsFiles, AttributesFollowTheBits) {
  test::TempDir dir;
  IFileSystem& fs = RealFileSystem();
  const std::string f = dir.Write("f", "x");
  constexpr DWORD kRhs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const struct {
    int32_t bits;
    DWORD expected;
  } cases[] = {
      {faReadOnly | faHidden | faSysFile, kRhs}, {faArchive, 0},
      {faHidden, FILE_ATTRIBUTE_HIDDEN},         {faReadOnly | faArchive, FILE_ATTRIBUTE_READONLY},
      {faSysFile, FILE_ATTRIBUTE_SYSTEM},        {faNormal, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(fs.SetAttributes(f, c.bits), 0) << c.bits;
    EXPECT_EQ(::GetFileAttributesW(W(f).c_str()) & kRhs, c.expected) << c.bits;
  }
  ASSERT_EQ(fs.SetAttributes(f, faReadOnly), 0);
  WriteFileAtomically(fs, f, "new", 0644);
  EXPECT_EQ(test::ReadAll(f), "new");
  ASSERT_EQ(fs.SetAttributes(f, faReadOnly | faHidden), 0);
  EXPECT_TRUE(fs.DeleteFile(f));
  EXPECT_EQ(fs.KindOf(f), EntryKind::None);
  EXPECT_NE(fs.SetAttributes(f, faHidden), 0);
  EXPECT_NE(fs.SetAttributes(dir.Path(), faHidden), 0);
}

TEST(WindowsFiles, AFolderLockHeldByAnotherProcessIsFreeOnceItEnds) {
  test::TempDir dir;
  Child holder(ChildProgram(), L"lock \"" + W(dir.Path()) + L"\"");
  ASSERT_EQ(holder.FirstLine(), "ready");
  EXPECT_EQ(FolderLock(dir.Path()).state(), FolderLock::State::HeldElsewhere);
  holder.Kill();
  EXPECT_EQ(FolderLock(dir.Path()).state(), FolderLock::State::Taken);
}

// One file by two paths is one identity; a rewrite changes it.
TEST(WindowsFiles, IdentityFollowsTheFileNotThePath) {
  test::TempDir dir;
  const std::string f = dir.Write("f", "abc");
  ASSERT_TRUE(::CreateHardLinkW(W(dir.Path() + "g").c_str(), W(f).c_str(), nullptr));
  const auto first = OpenedIdentity(f);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Regular);
  EXPECT_EQ(first->Size, 3);
  EXPECT_EQ(LStatIdentity(dir.Path() + "g")->Inode, first->Inode);
  EXPECT_EQ(LStatIdentity(dir.Path() + "g")->Device, first->Device);
  EXPECT_LE(first->ModifiedNs, FileClockNowNs());
  EXPECT_GT(first->ModifiedNs, FileClockNowNs() - int64_t{3600} * 1000000000);
  InputFile in;
  ASSERT_TRUE(in.Open(f));
  EXPECT_EQ(in.Identity(), first);
  EXPECT_FALSE(OpenedIdentity(dir.Path())->Regular);
  EXPECT_FALSE(LStatIdentity(dir.Path() + "missing"));
}

// The system's texts come without the period and line break it ends them with.
TEST(WindowsFiles, SystemErrorTextsAreBare) {
  EXPECT_EQ(::GetFileAttributesW(L"C:\\qv-no-such-folder\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(LastSystemError(), ERROR_PATH_NOT_FOUND);
  for (const int err : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}) {
    const std::string text = SysErrorMessage(err);
    ASSERT_FALSE(text.empty()) << err;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qv
