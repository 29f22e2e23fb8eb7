// What a Windows program meets under Wine on a Linux file system, and the
// names Windows takes for one file: Unix links at the updater's own paths,
// the updater's names in other letters.
#include <gtest/gtest.h>
#include <windows.h>
// The interface's own names, not the system's ANSI/wide macros.
#undef CreateFile
#undef DeleteFile

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "support/worker_fixture.h"

namespace qv {
namespace {

using namespace worker_fixture;

std::wstring Wide(const std::string& utf8) { return test::FsPath(utf8).wstring(); }

// Wine's own call for where a Windows path is on the Linux side; nothing
// on Windows itself.
using UnixNameCall = char*(CDECL*)(const wchar_t*);
UnixNameCall UnixNameOfPath() {
  // Through the generic function type, as a looked-up export must be.
  const auto any = reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  return reinterpret_cast<UnixNameCall>(any);
}

std::string UnixName(UnixNameCall call, const std::string& path) {
  char* name = call(Wide(path).c_str());
  if (name == nullptr) return {};
  std::string out(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// A Unix symbolic link at link (in an existing folder) to target, made by
// the Linux ln, which Wine starts as it starts any program. Wine has no
// call of its own that makes one. False when this is no Wine.
bool MakeUnixLink(const std::string& link, const std::string& target) {
  const UnixNameCall call = UnixNameOfPath();
  if (call == nullptr) return false;
  const std::string folder = UnixName(call, FolderOf(link));
  const std::string to = UnixName(call, target);
  if (folder.empty() || to.empty()) return false;
  std::wstring command = Wide("ln -s \"" + to + "\" \"" + folder + "/" + FileNameOf(link) + "\"");
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &start, &info))
    return false;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Wine hands out no exit code of a Linux program: the link itself says
  // it is done.
  for (int waited = 0; waited < 60000; waited += 10) {
    if (::GetFileAttributesW(Wide(link).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(10);
  }
  return false;
}

constexpr const char* kOutside = "123456789";  // 9 bytes outside the folder

// A Unix link at one of the updater's own paths, to a file outside the
// folder: Wine shows it as that file, and a delete by handle removes the
// file. The target stays, and a path that cannot be cleared fails its file.
struct UnixLinkCase {
  const char* name;
  const char* link;  // relative to the program folder
  bool runFails;
};

void PrintTo(const UnixLinkCase& c, std::ostream* os) { *os << c.name; }

class UnixLinkTest : public WorkerTest, public ::testing::WithParamInterface<UnixLinkCase> {
 protected:
  test::TempDir outside;
};

TEST_P(UnixLinkTest, ItsTargetOutsideStays) {
  const std::string victim = outside.Write("victim", kOutside);
  dir.Write("big.bin", "old big");
  dir.Write("f.txt", "old f");
  dir.Write("AppVersion", "1.0\r\n");
  if (!MakeUnixLink(dir.Path() + GetParam().link, victim))
    GTEST_SKIP() << "needs Wine on a Linux file system";
  ScriptServer server(
      Serve({"1|2.0\r\n" + EntryLine("big.bin", "new big") + "\r\n" + EntryLine("f.txt", "new f"),
             {{"big.bin", FileReply("new big")}, {"f.txt", FileReply("new f")}}}));
  auto u = Checked(server);
  EXPECT_EQ(RunFromOtherThread(*u), !GetParam().runFails) << u->ErrorText;
  EXPECT_EQ(ReadAll(victim), kOutside);
  if (GetParam().runFails) {
    const std::string link = GetParam().link;
    const std::string target = dir.Path() + link.substr(0, link.rfind(".@_"));
    EXPECT_EQ(u->ErrorText, "文件" + target + "创建失败!");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnixLinkTest,
                         ::testing::Values(UnixLinkCase{"AtTemp", "big.bin.@_tmp", true},
                                           UnixLinkCase{"AtPart", "big.bin.@_part", false},
                                           UnixLinkCase{"AtSwap", "f.txt.@_swp", true},
                                           UnixLinkCase{"AtVersionTemp", "AppVersion.@_tmp",
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sub-folder swapped for a Unix link to elsewhere between the check and
// the run never leads the new file outside the program folder.
TEST_F(WorkerTest, AFolderSwappedForAUnixLinkAfterTheCheckLeadsNowhere) {
  test::TempDir outside;
  dir.Write("sub/a", "old a");
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine("sub\\a", "new a"), {{"sub\\a", FileReply("new a")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 1);
  std::filesystem::remove_all(test::FsPath(dir.Path() + "sub"));
  if (!MakeUnixLink(dir.Path() + "sub", outside.Path().substr(0, outside.Path().size() - 1)))
    GTEST_SKIP() << "needs Wine on a Linux file system";
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "sub/a创建失败!");
  EXPECT_TRUE(FilesIn(outside.Path()).empty());
}

// The settings file's temporary path: the value is not written, and the
// file the link leads to stays.
TEST(UnixLink, AtTheSettingsTemporaryPathFailsTheWrite) {
  test::TempDir dir;
  test::TempDir outside;
  const std::string victim = outside.Write("victim", kOutside);
  const std::string ini = dir.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\nIsUpgrade=0\r\n");
  if (!MakeUnixLink(ini + kTempSuffix, victim)) GTEST_SKIP() << "needs Wine on a Linux file system";
  EXPECT_THROW(WriteIniString(ini, "UpgradeConfig", "IsUpgrade", "1", RealFileSystem()), Exception);
  EXPECT_EQ(ReadAll(victim), kOutside);
  EXPECT_EQ(ReadAll(ini), "[UpgradeConfig]\r\nIsUpgrade=0\r\n");
}

// Nothing is appended through a link to a file outside.
TEST(UnixLink, IsNeverOpenedToAppend) {
  test::TempDir dir;
  test::TempDir outside;
  const std::string victim = outside.Write("victim", kOutside);
  if (!MakeUnixLink(dir.Path() + "a.@_part", victim))
    GTEST_SKIP() << "needs Wine on a Linux file system";
  EXPECT_THROW(RealFileSystem().OpenToAppend(dir.Path() + "a.@_part", dir.Path()), EFCreateError);
  EXPECT_FALSE(RealFileSystem().DeleteFile(dir.Path() + "a.@_part"));
  EXPECT_EQ(ReadAll(victim), kOutside);
}

// The updater's own names in other letters are its own files on Windows:
// a release listing them is not taken at its word.
struct OwnNameCase {
  const char* name;
  const char* listed;  // beside keep.txt, listed after it
};

void PrintTo(const OwnNameCase& c, std::ostream* os) { *os << c.name; }

class OwnNameTest : public WorkerTest, public ::testing::WithParamInterface<OwnNameCase> {};

TEST_P(OwnNameTest, IsDroppedFromTheRelease) {
  dir.Write("keep.txt", "old keep");
  const std::string cache = "UpgradeDigests.cache";
  ScriptServer server(Serve(
      {"0|1\r\n" + EntryLine(GetParam().listed, "x") + "\r\n" + EntryLine("keep.txt", "new keep"),
       {{GetParam().listed, FileReply("x")}, {"keep.txt", FileReply("new keep")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 1);
  EXPECT_EQ(u->PendingFiles[0].Object->FileName, "keep.txt");
  EXPECT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(dir.Path() + "keep.txt"), "new keep");
  EXPECT_EQ(ReadAll(dir.Path() + GetParam().listed), "<missing>");
  u.reset();  // the server takes one connection at a time
  // An unsigned folder stays one: nothing makes the next check fail.
  auto again = Checked(server);
  EXPECT_EQ(again->PendingCount, 0) << again->ErrorText;
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnNameTest,
                         ::testing::Values(OwnNameCase{"SequenceFile", "UPGRADEKEY.SEQ"},
                                           OwnNameCase{"DigestCache", "upgradedigests.cache"},
                                           OwnNameCase{"TemporaryOfAListedFile", "KEEP.TXT.@_TMP"},
                                           OwnNameCase{"SwapOfAListedFile", "keep.txt.@_Swp"},
                                           OwnNameCase{"PartOfAListedFile", "Keep.Txt.@_PART"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name Wine cuts to 255 bytes of the Linux name is one file with its
// temporary name: the file fails, and an old copy there stays.
struct CutNameCase {
  const char* name;
  bool oldCopy;
};

void PrintTo(const CutNameCase& c, std::ostream* os) { *os << c.name; }

class CutNameTest : public WorkerTest, public ::testing::WithParamInterface<CutNameCase> {};

TEST_P(CutNameTest, FailsAndKeepsWhatIsThere) {
  std::string gbk;
  std::string utf8;
  for (int i = 0; i < 100; ++i) {
    gbk += "\xD6\xD0";  // 中 in code page 936
    utf8 += "中";
  }
  if (GetParam().oldCopy) dir.Write(utf8, "old long");
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine(gbk, "new long"), {{gbk, FileReply("new long")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 1);
  const bool installed = RunFromOtherThread(*u);
  const std::string onDisk = ReadAll(dir.Path() + utf8);
  u.reset();  // the server takes one connection at a time
  if (installed) {
    // Where names are not cut, the file is there by its whole name.
    EXPECT_EQ(onDisk, "new long");
    return;
  }
  EXPECT_EQ(onDisk, GetParam().oldCopy ? "old long" : "<missing>");
  for (const std::string& e : events) EXPECT_NE(e.rfind("finish", 0), 0u) << e;
  // Never current while it is not there.
  auto again = Checked(server);
  EXPECT_EQ(again->PendingCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutNameTest,
                         ::testing::Values(CutNameCase{"New", false}, CutNameCase{"Old", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two listed names that reach one file on Windows would each be "updated",
// one over the other, for ever: the check fails, naming both.
struct AliasCase {
  const char* name;
  const char* onDisk;  // written before the check; "" for none
  const char* first;
  const char* second;  // "" for the short name of onDisk
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

class AliasTest : public WorkerTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(AliasTest, FailsTheCheckNamingBoth) {
  const AliasCase& c = GetParam();
  if (*c.onDisk != 0) dir.Write(c.onDisk, "old");
  std::string second = c.second;
  if (second.empty()) {
    wchar_t buf[MAX_PATH];
    const DWORD n = ::GetShortPathNameW(Wide(dir.Path() + c.onDisk).c_str(), buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    second = FileNameOf(test::Utf8Path(std::filesystem::path(std::wstring(buf, n))));
    if (second == c.onDisk) GTEST_SKIP() << "this volume makes no short names";
  }
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine(c.first, "one") + "\r\n" + EntryLine(second, "two"),
             {{c.first, FileReply("one")}, {second, FileReply("two")}}}));
  TQuorvaneUpgrade u("127.0.0.1", server.Port(), dir.Path());
  u.ReadTimeout = 10;
  std::string raised;
  try {
    u.CheckForUpdates();
  } catch (const Exception& e) {
    raised = e.what();
  }
  auto asChecked = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  };
  EXPECT_EQ(raised,
            "文件" + asChecked(c.first) + "与" + asChecked(second) + "在本系统上是同一个文件!");
  EXPECT_EQ(u.PendingCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AliasTest,
    ::testing::Values(AliasCase{"LetterCase", "App.dll", "App.dll", "app.dll"},
                      AliasCase{"LetterCaseBothNew", "", "sub\\App.dll", "SUB\\app.DLL"},
                      AliasCase{"ShortName", "HostApplication.exe", "HostApplication.exe", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
