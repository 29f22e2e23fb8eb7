// A Chinese Windows (ANSI code page 936): names as servers list them become
// the right wide file names, and texts for people come out as UTF-8. Run
// with LANG=zh_CN.UTF-8, which makes Wine's ANSI code page 936.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "support/worker_fixture.h"

namespace qv {
namespace {

using namespace worker_fixture;

const std::string kLevelName =
    "\xCA\xFD\xBE\xDD\\\xB9\xD8\xBF\xA8"
    "1.dat";  // 数据\关卡1.dat

class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::GetACP() != 936) GTEST_SKIP() << "needs ANSI code page 936 (LANG=zh_CN.UTF-8)";
  }
};

struct NameCase {
  std::string listed;
  std::optional<std::string> text;
};

TEST_F(CodePageTest, ListedNamesAreReadInTheAnsiCodePage) {
  const NameCase cases[] = {
      {kLevelName, "数据\\关卡1.dat"},
      {"plain\\a.txt", "plain\\a.txt"},
      // Second bytes that are "\" and "|" in ASCII belong to their character.
      {"\x81\x5C.txt", "乗.txt"},
      {"\x81\x7C.txt", "亅.txt"},
      {"\x81", std::nullopt},       // cut short
      {"a\xFF.txt", std::nullopt},  // no character of the code page
  };
  for (const NameCase& c : cases) EXPECT_EQ(ListedNameText(c.listed), c.text) << c.listed;
  EXPECT_TRUE(ListedNameAllowed(*ListedNameText("\x81\x7C.txt")));
  EXPECT_FALSE(ListedNameAllowed(*ListedNameText("\xCA\xFD\xBE\xDD:stream")));
}

TEST_F(CodePageTest, TextsForPeopleAreTheCodePageReading) {
  EXPECT_EQ(CodePageToUtf8("\xBE\xDC\xBE\xF8"), "拒绝");
  EXPECT_EQ(AsUtf8("\xBE\xDC\xBE\xF8"), "拒绝");
  EXPECT_EQ(AsUtf8("拒绝"), "拒绝");  // already UTF-8
  EXPECT_EQ(NameAsUtf8(kLevelName), "数据\\关卡1.dat");
  EXPECT_EQ(NameAsUtf8("\x81"), "\xEF\xBF\xBD");
}

class CodePageWorkerTest : public WorkerTest {
 protected:
  void SetUp() override {
    if (::GetACP() != 936) GTEST_SKIP() << "needs ANSI code page 936 (LANG=zh_CN.UTF-8)";
  }
};

TEST_F(CodePageWorkerTest, AListedNameBecomesItsWideFileNameAndIsAskedForByItsBytes) {
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine(kLevelName, "level"), {{kLevelName, FileReply("level")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 1);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(dir.Path() + "数据/关卡1.dat"), "level");
  EXPECT_TRUE(std::filesystem::is_regular_file(test::FsPath(dir.Path() + "数据/关卡1.dat")));
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(1, kLevelName));

  // Checked again, the file is current under its wide name.
  ScriptServer again(Serve({"0|1\r\n" + EntryLine(kLevelName, "level"), {}}));
  EXPECT_EQ(Checked(again)->PendingCount, 0);
}

TEST_F(CodePageWorkerTest, AFailureJoinsTheNameAsItsFileIsNamed) {
  fs.FailIf = [](const std::string& op, const std::string&) { return op == "CreateFile"; };
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine(kLevelName, "level"), {{kLevelName, FileReply("level")}}}));
  auto u = Checked(server);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "数据/关卡1.dat创建失败!");
}

TEST_F(CodePageWorkerTest, ANameThatIsNoTextOfTheCodePageIsNeverTouched) {
  const std::string bad = "a\xFF.txt";
  ScriptServer server(Serve({"0|1\r\n" + EntryLine(bad, "x") + "\r\n" + EntryLine("b.txt", "b"),
                             {{"b.txt", FileReply("b")}}}));
  auto u = Checked(server);
  EXPECT_EQ(u->PendingCount, 1);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(dir.Path() + "b.txt"), "b");
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(1, "b.txt"));
}

}  // namespace
}  // namespace qv
