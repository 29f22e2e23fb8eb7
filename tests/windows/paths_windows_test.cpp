// The ways out of a folder that only Windows has, the program's own path,
// and arguments that reach a started program as they were given.
#include <windows.h>
// These rest on windows.h.
#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/paths.h"
#include "platform/program_launcher.h"
#include "platform/windows/wide.h"
#include "support/scratch_folder.h"

namespace qv {
namespace {

struct NameCase {
  const char* name;
  bool allowed;
};

class ListedNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ListedNameTest, RefusesWhatWindowsReadsAsSomethingElse) {
  EXPECT_EQ(ListedNameAllowed(GetParam().name), GetParam().allowed) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ListedNameTest,
    ::testing::Values(
        // Devices, in any case, with any extension, at any level.
        NameCase{"CON", false}, NameCase{"nul.txt", false}, NameCase{"Aux.tar.gz", false},
        NameCase{"sub\\prn", false}, NameCase{"COM1.dll", false}, NameCase{"lpt9", false},
        NameCase{"COM\xC2\xB9", false}, NameCase{"lpt\xC2\xB3.log", false},
        NameCase{"nul .txt", false}, NameCase{"CONOUT$", false},
        // Streams, drives, share and device prefixes, the other separator.
        NameCase{"a.exe:hidden", false}, NameCase{"C:\\Windows\\x.dll", false},
        NameCase{"\\\\server\\share\\x", false}, NameCase{"\\\\?\\C:\\x", false},
        NameCase{"\\\\.\\PhysicalDrive0", false}, NameCase{"\\x", false}, NameCase{"sub/x", false},
        // Names the system would store under another name, or not at all.
        NameCase{"x.", false}, NameCase{"sub.\\x", false}, NameCase{"x ", false},
        NameCase{"a\\\\b", false}, NameCase{"a\\", false}, NameCase{"", false},
        NameCase{"q?.txt", false}, NameCase{"a*b", false}, NameCase{"a<b", false},
        NameCase{"a>b", false}, NameCase{"a|b", false}, NameCase{"a\"b", false},
        NameCase{"tab\there", false}, NameCase{"\x1f", false},
        // Ordinary names, some close to a refused one.
        NameCase{"QuorvaneUpgrade.exe", true}, NameCase{"sub\\deeper\\x.dll", true},
        NameCase{"console.log", true}, NameCase{"CON1", true}, NameCase{"COM10", true},
        NameCase{"nul_x.txt", true}, NameCase{"LPT", true}, NameCase{"a.b.c", true},
        NameCase{" leading blank", true}, NameCase{".hidden", true},
        // Levels the engine resolves itself; "..." is a name the system trims.
        NameCase{"sub\\..\\x.dll", true}, NameCase{".\\x.dll", true}, NameCase{"..\\x.dll", true},
        NameCase{"...", false}, NameCase{"sub\\...\\x", false},
        NameCase{"\xE6\xB5\x8B\xE8\xAF\x95.txt", true}));

// Enough of the reparse buffer a junction takes; the SDK keeps it in a
// driver header.
struct MountPointBuffer {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  WCHAR paths[1024];
};

// A junction at link to the folder target, as mklink /J makes it.
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryW(win::SystemPath(link).c_str(), nullptr)) return false;
  const HANDLE h =
      ::CreateFileW(win::SystemPath(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::RemoveDirectoryW(win::SystemPath(link).c_str());
    return false;
  }
  const std::wstring print = win::SystemPath(target).substr(4);  // without "\\?\"
  const std::wstring substitute = L"\\??\\" + print;
  MountPointBuffer buf{};
  buf.tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  buf.substituteOffset = 0;
  buf.substituteLength = bytes;
  buf.printOffset = static_cast<WORD>(bytes + sizeof(WCHAR));
  buf.printLength = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::copy(substitute.begin(), substitute.end(), buf.paths);
  std::copy(print.begin(), print.end(), buf.paths + substitute.size() + 1);
  buf.dataLength = static_cast<WORD>(8 + buf.printOffset + buf.printLength + sizeof(WCHAR));
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buf, 8 + buf.dataLength, nullptr,
                                    0, &returned, nullptr);
  ::CloseHandle(h);
  if (!ok) ::RemoveDirectoryW(win::SystemPath(link).c_str());
  return ok != 0;
}

// Runs a program of Wine's host on paths of ours, and waits until done()
// holds: Wine does not wait on a host program's handle.
bool RunOnHost(const wchar_t* program, std::wstring line, const std::vector<std::string>& paths,
               const std::function<bool()>& done) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return false;
  for (const std::string& path : paths) {
    char* name = unixName(win::SystemPath(path).c_str());
    if (name == nullptr) return false;
    line += L" \"" + win::Wide(name) + L"\"";
    ::HeapFree(::GetProcessHeap(), 0, name);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
    return false;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // A bound for a host that never answers, far above a loaded machine's start.
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    ::Sleep(10);
  }
  return false;
}

bool IsLink(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(win::SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A junction, or under Wine a host link, removed before the folders are:
// removing a folder should never have to tell a link from a folder.
class FolderLink {
 public:
  FolderLink(const std::string& link, const std::string& target)
      : link_(link), junction_(MakeJunction(link, target)) {
    // Wine (8) cannot make reparse points, but shows a link of its host's
    // file system as one and follows it in GetFinalPathNameByHandleW.
    made_ = junction_ ||
            RunOnHost(L"Z:\\bin\\ln", L"/bin/ln -s", {target, link}, [&] { return IsLink(link); });
  }
  ~FolderLink() {
    if (junction_)
      ::RemoveDirectoryW(win::SystemPath(link_).c_str());
    else if (made_)
      RunOnHost(L"Z:\\bin\\rm", L"/bin/rm", {link_}, [&] { return !Exists(link_); });
  }
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  bool Made() const { return made_; }

 private:
  std::string link_;
  bool junction_;
  bool made_ = false;
};

TEST(WindowsPaths, AJunctionOrLinkThatLeadsOutsideIsRefused) {
  test::ScratchFolder dir;
  test::ScratchFolder outside;
  const std::string& f = dir.Path();
  dir.Write("real/x", "");
  outside.Write("y", "");
  const FolderLink out(f + "out", outside.Path());
  const FolderLink inner(f + "inner", f + "real");
  ASSERT_TRUE(out.Made());
  ASSERT_TRUE(inner.Made());
  const FolderBounds bounds(f);
  struct Case {
    std::string path;
    bool inside, linkFree;
  };
  for (const Case& c : {Case{f + "out/y", false, false}, Case{f + "out/new", false, false},
                        Case{f + "inner/x", true, false}, Case{f + "real/x", true, true},
                        Case{f + "missing/z", true, true}}) {
    bool linkFree = !c.linkFree;
    EXPECT_EQ(bounds.Contains(c.path, &linkFree), c.inside) << c.path;
    EXPECT_EQ(linkFree, c.linkFree) << c.path;
  }
  // The final path comes back in the system's letter case.
  EXPECT_EQ(ResolveLinks(f + "inner/x"), f + "real/x");
  EXPECT_EQ(ResolveLinks(f + "inner/not/yet"), f + "real/not/yet");
  EXPECT_EQ(ResolveLinks(f + "real/x"), f + "real/x");
}

TEST(WindowsPaths, ExecutablePathIsThisProgramInEngineForm) {
  const std::string exe = ExecutablePath();
  EXPECT_EQ(FileNameOf(exe), "windows_paths_test.exe");
  EXPECT_EQ(exe.find('\\'), std::string::npos) << exe;
  ASSERT_GE(exe.size(), 3u);
  EXPECT_EQ(exe.substr(1, 2), ":/") << exe;
}

// The child is detached, so its answer is waited for until it is whole (it
// ends with a byte no UTF-8 text holds), not until its name appears: the
// file can exist yet be open in the child, or not written to the end.
// Returns the arguments, or nothing with the reason in *why.
std::optional<std::vector<std::string>> ReadArguments(const std::string& path, std::string* why) {
  std::string text;
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (attempt > 0) ::Sleep(10);
    // Every sharing mode: the child may still hold the file open.
    const HANDLE h = ::CreateFileW(win::SystemPath(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *why = "cannot open the answer: error " + std::to_string(::GetLastError());
      continue;
    }
    text.clear();
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    ::CloseHandle(h);
    if (!text.empty() && text.back() == '\xFF') break;
    *why = "the answer is not whole: " + std::to_string(text.size()) + " bytes";
    text.clear();
  }
  if (text.empty()) return std::nullopt;
  text.pop_back();
  std::vector<std::string> args;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

TEST(WindowsLauncher, ArgumentsReachTheProgramAsGiven) {
  test::ScratchFolder dir;
  const std::string child = FolderOf(ExecutablePath()) + "windows_args_echo.exe";
  ASSERT_TRUE(IsExecutableFile(child)) << child;
  const std::vector<std::string> args{"plain",
                                      "two words",
                                      "",
                                      "say \"hi\"",
                                      "trailing\\",
                                      "C:\\with space\\",
                                      "back\\\\\"quote",
                                      "\\\\server\\share",
                                      "\t",
                                      "\xE6\xB5\x8B\xE8\xAF\x95"};
  const std::string out = dir.Path() + "args with space.bin";
  std::vector<std::string> given{out};
  given.insert(given.end(), args.begin(), args.end());
  ASSERT_TRUE(StartDetached(child, given));
  std::string why;
  const auto answer = ReadArguments(out, &why);
  ASSERT_TRUE(answer) << why;
  EXPECT_EQ(*answer, args);
}

TEST(WindowsLauncher, OnlyFilesWithAProgramExtensionAreExecutable) {
  test::ScratchFolder dir;
  EXPECT_TRUE(IsExecutableFile(dir.Write("tool.EXE", "")));
  EXPECT_TRUE(IsExecutableFile(dir.Write("run.cmd", "")));
  EXPECT_FALSE(IsExecutableFile(dir.Write("notes.txt", "")));
  EXPECT_FALSE(IsExecutableFile(dir.Write("exe", "")));
  dir.Write("folder.exe/x", "");
  EXPECT_FALSE(IsExecutableFile(dir.Path() + "folder.exe"));
  EXPECT_FALSE(IsExecutableFile(dir.Path() + "missing.exe"));
  EXPECT_FALSE(StartDetached(dir.Path() + "missing.exe", {}));
}

// cmd.exe reads a batch file's command line by rules of its own, which no
// quoting survives: an argument it would act on is not passed.
TEST(WindowsLauncher, ABatchFileGetsNoArgumentCmdWouldActOn) {
  test::ScratchFolder dir;
  const std::string batch = dir.Write("run.cmd", "@exit 0\r\n");
  for (const char* arg : {"x & exit", "a|b", "%PATH%", "say \"hi\"", "^", "a>b"})
    EXPECT_FALSE(StartDetached(batch, {arg})) << arg;
}

}  // namespace
}  // namespace qv
