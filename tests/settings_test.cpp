/*
 * Checks how the updater's settings get from text to typed values. LoadSettings takes its text
 * from either the command line or the ini file, never a mix, and helpers such as PortFromText and
 * SplitAutoRunApps then convert single fields, each with its own fallback for unusable text.
 * ReadUpgradeSettings does both steps at once, and MakeUpgrader hands the result to an upgrader.
 * Tests that need files write them into a temporary folder of their own, so no state passes
 * between tests.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "settings/upgrade_settings.h"
#include "support/temp_dir.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using Args = std::vector<std::string>;

// Even an argument that sets nothing, here "/x", switches the source. The ini's port 1234 must not
// show through, and absent keys stay empty instead of taking the ini defaults.
TEST(LoadSettings, AnyArgumentSelectsTheCommandLineAndIgnoresTheIni) {
  test::TempDir dir;
  const std::string ini =
      dir.Write("Up.ini", "[UpgradeConfig]\nAppName=FromIni\nServerPort=1234\n");
  const TUpgradeSettings s = LoadSettings({"/x"}, ini, "QuorvaneUpgrade");
  EXPECT_EQ(s.AppName, "");
  EXPECT_EQ(s.ServerHost, "");
  // Text without a port converts to 9001, whereas a key missing from an ini gives 9000.
  EXPECT_EQ(PortFromText(s.ServerPort), 9001);
  EXPECT_FALSE(FlagFromText(s.AutoExit));
  EXPECT_FALSE(FlagFromText(s.AutoUpgrade));
  EXPECT_TRUE(SplitAutoRunApps(s.AutoRunApps).empty());
  EXPECT_EQ(ReadTimeoutFromText(s.ReadTimeout), 60);
  EXPECT_TRUE(DigestCacheFromText(s.DigestCache));
  // No value is a third state, distinct from false: neither choice was made.
  EXPECT_EQ(DeltaUpdatesFromText(s.DeltaUpdates), std::nullopt);
}

TEST(LoadSettings, KeysMatchWithoutCaseFirstWinsValueKeepsEquals) {
  // The key ends at the first equals sign, so "-appname=a=b" yields "a=b", and the later
  // "-APPNAME=Other" is dropped as a duplicate. Unknown keys do no harm.
  const TUpgradeSettings s =
      LoadSettings({"-appname=a=b", "-APPNAME=Other", "-ServerHost=h", "-serverport=$2328",
                    "-AutoExit=TRUE", "-AutoUpgrade=1", "-AutoRunApps=a|b", "-ReadTimeout=5",
                    "-Unknown=1", "ServerHost=ignored", "-digestcache=FALSE", "-deltaupdates=TRUE"},
                   "/nonexistent.ini", "Def");
  EXPECT_EQ(s.AppName, "a=b");
  EXPECT_EQ(s.ServerHost, "h");
  // A dollar sign marks hexadecimal: 0x2328 is 9000.
  EXPECT_EQ(PortFromText(s.ServerPort), 9000);
  EXPECT_TRUE(FlagFromText(s.AutoExit));
  EXPECT_FALSE(FlagFromText(s.AutoUpgrade));
  EXPECT_EQ(s.AutoRunApps, "a|b");
  EXPECT_EQ(ReadTimeoutFromText(s.ReadTimeout), 5);
  EXPECT_FALSE(DigestCacheFromText(s.DigestCache));
  EXPECT_EQ(DeltaUpdatesFromText(s.DeltaUpdates), true);
}

TEST(LoadSettings, QuotesInArgumentsAreRemoved) {
  // The second argument has its opening quote before the dash, so the key is recognised only if
  // quotes are taken out before matching.
  const TUpgradeSettings s = LoadSettings({"-AppName=\"My App\"", "\"-ServerHost=a b\""}, "", "D");
  EXPECT_EQ(s.AppName, "My App");
  EXPECT_EQ(s.ServerHost, "a b");
}

TEST(LoadSettings, IniModeUsesDefaultsOnlyForMissingKeys) {
  test::TempDir dir;
  // "ServerPort=" is present but empty. It therefore keeps its empty text, which converts to 9001,
  // while the keys left out receive defaults.
  const std::string ini = dir.Write("Up.ini",
                                    "[UpgradeConfig]\r\n"
                                    "ServerPort=\r\n"
                                    "AutoRunApps=\"My App.exe\"|b.exe\r\n");
  const TUpgradeSettings s = LoadSettings({}, ini, "QuorvaneUpgrade");
  EXPECT_EQ(s.AppName, "QuorvaneUpgrade");
  EXPECT_EQ(s.ServerHost, "127.0.0.1");
  EXPECT_EQ(PortFromText(s.ServerPort), 9001);
  EXPECT_EQ(s.AutoExit, "False");
  EXPECT_EQ(s.AutoUpgrade, "False");
  // The quotes have to survive the ini reading, because the splitter needs them to keep the space
  // inside "My App.exe" from separating two entries.
  EXPECT_EQ(SplitAutoRunApps(s.AutoRunApps), (Args{"My App.exe", "b.exe"}));
  EXPECT_EQ(ReadTimeoutFromText(s.ReadTimeout), 60);
  EXPECT_EQ(s.DigestCache, "True");

  // With no section at all every key is missing, so the port is now the ini default 9000, not the
  // conversion fallback 9001.
  const TUpgradeSettings none = LoadSettings({}, dir.Write("Empty.ini", ""), "QuorvaneUpgrade");
  EXPECT_EQ(PortFromText(none.ServerPort), 9000);
}

// Shared by two suites with opposite fallbacks: unrecognised text means false for FlagFromText but
// true for DigestCacheFromText.
struct FlagCase {
  const char* text;
  bool flag;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Failures then show the text instead of raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.text; }

class FlagTest : public ::testing::TestWithParam<FlagCase> {};
TEST_P(FlagTest, OnlyTrueInAnyCase) { EXPECT_EQ(FlagFromText(GetParam().text), GetParam().flag); }
// Text is compared whole and untrimmed: "true " with its trailing space is false.
INSTANTIATE_TEST_SUITE_P(Cases, FlagTest,
                         ::testing::Values(FlagCase{"TRUE", true}, FlagCase{"True", true},
                                           FlagCase{"tRuE", true}, FlagCase{"1", false},
                                           FlagCase{"yes", false}, FlagCase{"on", false},
                                           FlagCase{"true ", false}, FlagCase{"", false}));

class DigestCacheFlagTest : public ::testing::TestWithParam<FlagCase> {};
TEST_P(DigestCacheFlagTest, OnUnlessFalseInAnyCase) {
  EXPECT_EQ(DigestCacheFromText(GetParam().text), GetParam().flag);
}
// Only the word false switches the cache off. "0", "no" and even "false " leave it on.
INSTANTIATE_TEST_SUITE_P(Cases, DigestCacheFlagTest,
                         ::testing::Values(FlagCase{"FALSE", false}, FlagCase{"False", false},
                                           FlagCase{"fAlSe", false}, FlagCase{"0", true},
                                           FlagCase{"no", true}, FlagCase{"off", true},
                                           FlagCase{"false ", true}, FlagCase{"", true}));

struct DeltaCase {
  const char* text;
  // Empty when the text is neither word, so that the decision is left open.
  std::optional<bool> use;
};
void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.text; }

class DeltaUpdatesTest : public ::testing::TestWithParam<DeltaCase> {};
TEST_P(DeltaUpdatesTest, TrueOrFalseInAnyCaseElseTheFolderDecides) {
  EXPECT_EQ(DeltaUpdatesFromText(GetParam().text), GetParam().use);
}
INSTANTIATE_TEST_SUITE_P(Cases, DeltaUpdatesTest,
                         ::testing::Values(DeltaCase{"TRUE", true}, DeltaCase{"tRuE", true},
                                           DeltaCase{"False", false}, DeltaCase{"FALSE", false},
                                           DeltaCase{"1", std::nullopt},
                                           DeltaCase{"0", std::nullopt},
                                           DeltaCase{"true ", std::nullopt},
                                           DeltaCase{"", std::nullopt}));

struct TimeoutCase {
  const char* text;
  int seconds;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.text; }

class TimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};
TEST_P(TimeoutTest, SixtyUnlessAnIntegerOfZeroOrMore) {
  EXPECT_EQ(ReadTimeoutFromText(GetParam().text), GetParam().seconds);
}
// Zero is a valid timeout and must not turn into 60, while -1 is an integer but out of range.
// "$10" is hexadecimal 16.
INSTANTIATE_TEST_SUITE_P(Cases, TimeoutTest,
                         ::testing::Values(TimeoutCase{"", 60}, TimeoutCase{"x", 60},
                                           TimeoutCase{"-1", 60}, TimeoutCase{"0", 0},
                                           TimeoutCase{"15", 15}, TimeoutCase{"$10", 16}));

struct SplitCase {
  const char* text;
  Args entries;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.text; }

class AutoRunSplitTest : public ::testing::TestWithParam<SplitCase> {};
TEST_P(AutoRunSplitTest, SplitsByTheDelimitedTextRule) {
  EXPECT_EQ(SplitAutoRunApps(GetParam().text), GetParam().entries);
}
// Spaces separate entries as bars do, and blanks around a bar add none. "a.exe|" ends in an empty
// entry, yet "a.exe| " does not. Inside quotes a doubled quote stands for one, and a missing
// closing quote lets the entry run to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoRunSplitTest,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"host.exe|tools\\run.exe", {"host.exe", "tools\\run.exe"}},
        SplitCase{"a.exe b.exe", {"a.exe", "b.exe"}}, SplitCase{"a.exe|", {"a.exe", ""}},
        SplitCase{"a.exe||b.exe", {"a.exe", "", "b.exe"}}, SplitCase{"a.exe| ", {"a.exe"}},
        SplitCase{"  a.exe  |  b.exe  ", {"a.exe", "b.exe"}},
        SplitCase{"\"My App.exe\"|b.exe", {"My App.exe", "b.exe"}},
        SplitCase{"\"a\"\"b\"", {"a\"b"}}, SplitCase{"\"open|ended", {"open|ended"}},
        SplitCase{"|a", {"", "a"}},
        SplitCase{"程序.exe|工具\\运行.exe", {"程序.exe", "工具\\运行.exe"}}));

struct IniNameCase {
  const char* exe;
  const char* ini;
};
void PrintTo(const IniNameCase& c, std::ostream* os) { *os << c.exe; }

class IniNameTest : public ::testing::TestWithParam<IniNameCase> {};
TEST_P(IniNameTest, LastFourCharactersBecomeDotIni) {
  EXPECT_EQ(IniFileNameFor(GetParam().exe), GetParam().ini);
}
// Four characters go whether or not they are an extension: "Upgrade" becomes "Upg.ini". The last
// case shows that characters are counted, not bytes, since cutting four UTF-8 bytes there would
// split a character.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniNameTest,
    ::testing::Values(IniNameCase{"/host/Upgrade.exe", "/host/Upgrade.ini"},
                      IniNameCase{"/host/Upgrade", "/host/Upg.ini"},
                      IniNameCase{"/host/QuorvaneUpgrade", "/host/QuorvaneUpg.ini"},
                      IniNameCase{"/host/升级程序更新器", "/host/升级程.ini"}));

TEST(DeleteBackupCopy, RemovesTheBakFileOnly) {
  test::TempDir dir;
  const std::string exe = dir.Write("Up", "exe");
  dir.Write("Up.bak", "old");
  DeleteBackupCopy(exe);
  // The suffix is appended to the whole program path, so "Up" pairs with "Up.bak".
  EXPECT_EQ(test::ReadAll(exe + ".bak"), "<missing>");
  EXPECT_EQ(test::ReadAll(exe), "exe");
  DeleteBackupCopy(exe);  // nothing left to delete: ignored
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(ReadUpgradeSettings, TypedOnceByTheSameRulesForEveryFrontEnd) {
  test::TempDir dir;
  // The window's program name with its last four characters replaced.
  const bool exe = ProgramFileName("QuorvaneUpgrade") == "QuorvaneUpgrade.exe";
  // With an .exe suffix the four characters replaced are ".exe". Without it they are "rade", which
  // leaves "QuorvaneUpg.ini".
  const std::string ini = dir.Write(exe ? "QuorvaneUpgrade.ini" : "QuorvaneUpg.ini",
                                    "[UpgradeConfig]\nServerPort=$2328\nAutoExit=TRUE\nAutoRunApps="
                                    "\"My App\"|b\nReadTimeout=-1\nDigestCache=FALSE\n"
                                    "DeltaUpdates=false\n");
  EXPECT_EQ(WindowIniFileName(dir.Path()), ini);
  const UpgradeSettings s = ReadUpgradeSettings({}, ini, "Def");
  EXPECT_EQ(s.AppName, "Def");
  EXPECT_EQ(s.ServerHost, "127.0.0.1");
  EXPECT_EQ(s.ServerPort, 9000);
  EXPECT_TRUE(s.AutoExit);
  EXPECT_FALSE(s.AutoUpgrade);
  EXPECT_EQ(s.AutoRunList, (std::vector<std::string>{"My App", "b"}));
  EXPECT_EQ(s.ReadTimeout, 60);
  EXPECT_FALSE(s.DigestCache);
  // The same ini with one argument: its port, list and cache switch are all ignored, so the cache
  // is on again although the file says FALSE.
  const UpgradeSettings c = ReadUpgradeSettings({"/x"}, ini, "Def");
  EXPECT_EQ(c.AppName, "");
  EXPECT_EQ(c.ServerPort, 9001);
  EXPECT_TRUE(c.AutoRunList.empty());
  EXPECT_TRUE(c.DigestCache);
  // The typed values must reach the upgrader unchanged, including an explicit false for
  // DeltaUpdates, which differs from the unset value in c.
  const auto upgrader = MakeUpgrader(s, dir.Path());
  EXPECT_EQ(upgrader->Host, "127.0.0.1");
  EXPECT_EQ(upgrader->Port, 9000);
  EXPECT_EQ(upgrader->ReadTimeout, 60);
  EXPECT_FALSE(upgrader->DigestCacheEnabled);
  EXPECT_EQ(upgrader->DeltaUpdates, false);
  EXPECT_EQ(c.DeltaUpdates, std::nullopt);
  EXPECT_EQ(upgrader->ProgramFolder(), dir.Path());
}

}  // namespace
}  // namespace qv
