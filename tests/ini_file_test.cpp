/*
 * Pins down how a value is read from an ini file and how one key is written back into it. The
 * reading tests write a small file into a temporary folder and look values up through IniFile. The
 * writing cases compare the whole file after WriteIniString byte for byte, then read the key back,
 * so reader and writer must agree on what a line is. The last test makes one file operation fail
 * at a time and expects the old content to survive.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "support/error_of.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(IniFile, FollowsTheProfileStringRules) {
  test::TempDir dir;
  const std::string path = dir.Write("a.ini",
                                     "; comment\r\n"
                                     "[Other]\r\n"
                                     "Key=other\r\n"
                                     "[upgradeconfig]\r\n"
                                     "  SERVERHOST  =   10.0.0.1   \r\n"
                                     "Empty=\r\n"
                                     "Quoted=\"  spaced  \"\r\n"
                                     "Single='x'\r\n"
                                     "Unmatched=\"x'\r\n"
                                     "Inner=a\"b\"\r\n"
                                     "Twice=first\r\n"
                                     "Twice=second\r\n");
  // Section and key names match in any letter case, and blanks around a value are dropped.
  const IniFile ini(path);
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "ServerHost", "d"), "10.0.0.1");
  // A key that is present without a value gives the empty string. The default is only for a key or
  // section that is not there.
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Empty", "d"), "");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Missing", "d"), "d");
  // One pair of matching quotes is taken off, and the blanks inside it are kept.
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Quoted", "d"), "  spaced  ");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Single", "d"), "x");
  // Opened by one kind of quote and closed by the other, so both stay. In the next case the value
  // ends with a quote but does not begin with one.
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Unmatched", "d"), "\"x'");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Inner", "d"), "a\"b\"");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Twice", "d"), "first");
  // The key exists only under [Other], so a lookup must not run on into another section.
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Key", "d"), "d");
  EXPECT_EQ(ini.ReadString("NoSection", "Key", "d"), "d");
}

TEST(IniFile, MissingFileGivesDefaults) {
  // Opening a missing file does not throw; it reads like an empty one.
  const IniFile ini("/nonexistent/q.ini");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "ServerPort", "9000"), "9000");
}

TEST(IniFile, LongValuesAreCut) {
  test::TempDir dir;
  const IniFile ini(dir.Write("a.ini", "[S]\nK=" + std::string(5000, 'v') + "\n"));
  EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(IniFile::kMaxValue, 'v'));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

struct WriteCase {
  const char* name;
  // A std::string and not a char pointer, so that a case can hold a NUL byte.
  std::string before;  // "<none>": no file
  std::string after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriteCase. A failure then shows the name of the case.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, SetsTheKeyAndKeepsEverythingElse) {
  test::TempDir dir;
  const std::string path = dir.Path() + "Up.ini";
  if (GetParam().before != "<none>") dir.Write("Up.ini", GetParam().before);
  WriteIniString(path, "UpgradeConfig", "IsUpgrade", "True", RealFileSystem());
  EXPECT_EQ(test::ReadAll(path), GetParam().after);
  EXPECT_EQ(IniFile(path).ReadString("UpgradeConfig", "IsUpgrade", ""), "True");
}

// New lines take the line break the file already uses, and a new file gets CRLF. A replaced line
// is rewritten whole, without its indent, while the section header keeps its spelling. The NUL
// cases state their lengths, 4 + 1 + 1 + 16 = 22 and 15 more for the result, since a plain literal
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(
        WriteCase{"NoFile", "<none>", "[UpgradeConfig]\r\nIsUpgrade=True\r\n"},
        WriteCase{"NoSection", "; mine\n[Other]\nA=1",
                  "; mine\n[Other]\nA=1\n[UpgradeConfig]\nIsUpgrade=True\n"},
        WriteCase{"Replaced",
                  "[upgradeconfig]\r\nAppName=X\r\n isupgrade = False \r\nAutoExit=1\r\n",
                  "[upgradeconfig]\r\nAppName=X\r\nIsUpgrade=True\r\nAutoExit=1\r\n"},
        WriteCase{"AddedAfterTheLastKey", "[UpgradeConfig]\r\nAppName=X\r\n\r\n[Next]\r\nB=2\r\n",
                  "[UpgradeConfig]\r\nAppName=X\r\nIsUpgrade=True\r\n\r\n[Next]\r\nB=2\r\n"},
        WriteCase{"LastLineWithoutBreak", "[UpgradeConfig]\nAppName=X",
                  "[UpgradeConfig]\nAppName=X\nIsUpgrade=True\n"},
        WriteCase{"CommentedKeyStays", "[UpgradeConfig]\n;IsUpgrade=old\n",
                  "[UpgradeConfig]\n;IsUpgrade=old\nIsUpgrade=True\n"},
        // The reader skips a byte-order mark and reads past a NUL byte; the
        // writer must see the same lines, or the key would not read back.
        WriteCase{"ByteOrderMark", "\xEF\xBB\xBF[UpgradeConfig]\r\nAppName=X\r\n",
                  "\xEF\xBB\xBF[UpgradeConfig]\r\nAppName=X\r\nIsUpgrade=True\r\n"},
        WriteCase{"NulByte", std::string("A=1\n\0\n[UpgradeConfig]\n", 22),
                  std::string("A=1\n\0\n[UpgradeConfig]\nIsUpgrade=True\n", 37)}));

std::string WriteError(const std::string& path, IFileSystem& fs) {
  return test::ErrorOf([&] { WriteIniString(path, "UpgradeConfig", "IsUpgrade", "True", fs); });
}

TEST(IniWrite, AFileOrFolderThatCannotBeWrittenFailsAndKeepsTheFile) {
  test::TempDir dir;
  const std::string path = dir.Write("Up.ini", "[UpgradeConfig]\nAppName=X\n");
  // The steps of one write in their order: a temporary file is filled and closed, and only then
  // replaces the real one. A failure at any step therefore leaves the old content.
  for (const char* op : {"CreateFile", "Write", "Sync", "Close", "ReplaceFile"}) {
    test::FaultyFileSystem fs;
    fs.FailIf = [&](const std::string& o, const std::string&) { return o == op; };
    EXPECT_EQ(WriteError(path, fs), "Unable to write to " + path) << op;
    EXPECT_EQ(test::ReadAll(path), "[UpgradeConfig]\nAppName=X\n") << op;
    // The temporary file lies beside the target and must be gone after a failure as well.
    EXPECT_EQ(test::ReadAll(path + ".@_tmp"), "<missing>") << op;
  }
}

}  // namespace
}  // namespace qv
