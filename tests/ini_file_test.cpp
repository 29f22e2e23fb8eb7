#include "platform/ini_file.h"

#include <gtest/gtest.h>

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
  const IniFile ini(path);
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "ServerHost", "d"), "10.0.0.1");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Empty", "d"), "");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Quoted", "d"), "  spaced  ");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Single", "d"), "x");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Unmatched", "d"), "\"x'");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Inner", "d"), "a\"b\"");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Twice", "d"), "first");
  EXPECT_EQ(ini.ReadString("UpgradeConfig", "Key", "d"), "d");
  EXPECT_EQ(ini.ReadString("NoSection", "Key", "d"), "d");
}

TEST(IniFile, MissingFileGivesDefaults) {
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
