// Publishing a release folder: the manifest text, its order, what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "server/case_twins.h"
#include "server/manifest_text.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "server_fixture.h"
#include "support/release.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using server::PublishError;
using server::PublishSettings;
using server::Release;
using test::EntryLine;
using test::ManifestName;
using test::TempDir;

// Only these four settings are filled in and the rest keep their defaults. A PublishError passes
// through to the caller, so tests can either expect it directly or go through PublishFailure.
std::shared_ptr<const Release> Publish(const TempDir& dir, int mode = 0,
                                       const std::string& version = {}, unsigned threads = 0) {
  PublishSettings settings;
  settings.root = dir.Path();
  settings.mode = mode;
  settings.version = version;
  settings.threads = threads;
  return Release::Build(settings);
}

// Gives back the text of the PublishError, or a marker that no refusal contains, so a folder that
// is published against expectation shows up as a readable mismatch. An exception of another type
// is not caught here and fails the test.
std::string PublishFailure(const TempDir& dir) {
  try {
    Publish(dir);
  } catch (const PublishError& e) {
    return e.what();
  }
  return "<published>";
}

TEST(Publish, ListsEveryFileSortedWithCrLfAfterEachLine) {
  TempDir dir;
  const test::Files files = test::SampleFiles();
  test::WriteFiles(dir, files);
  // The sort has to come after the names are converted, because the separator changes the order:
  // "/" (0x2f) is below "0" (0x30) while "\" (0x5c) is above it. The order of the Files map, which
  // is keyed by names with "/", would therefore be wrong for some names.
  std::map<std::string, std::string> lines;  // sorted by manifest name
  for (const auto& [name, content] : files)
    lines[ManifestName(name)] = EntryLine(ManifestName(name), content);
  std::string expected = "0|\r\n";
  for (const auto& [name, line] : lines) expected += line + "\r\n";
  EXPECT_EQ(Publish(dir)->Text(), expected);
  // One digest thread or several: the same bytes.
  EXPECT_EQ(Publish(dir, 0, {}, 1)->Text(), expected);
}

TEST(Publish, TheUpdaterFindsAReleaseFolderCurrentAndAnEmptyFolderMissingEverything) {
  TempDir dir;
  test::WriteFiles(dir, test::SampleFiles());
  const std::string text = Publish(dir, 0, "3.1 beta")->Text();

  // The text goes straight into ParseManifest, so no server runs and the address and port play no
  // part. The updater's folder is the published folder itself, hence nothing is pending.
  TQuorvaneUpgrade same("127.0.0.1", 1, dir.Path());
  same.ParseManifest(text);
  EXPECT_EQ(same.ServerVersion, "3.1 beta");
  EXPECT_EQ(same.PendingCount, 0);

  TempDir empty;
  TQuorvaneUpgrade fresh("127.0.0.1", 1, empty.Path());
  fresh.ParseManifest(text);
  // This must be an ASSERT, since the lines below index the first two pending entries and would
  // read past the end of a shorter list. They come in manifest order, with "app.exe" ahead of the
  // data folder.
  ASSERT_EQ(fresh.PendingCount, static_cast<int32_t>(test::SampleFiles().size()));
  EXPECT_EQ(fresh.PendingFiles[0].Object->FileName, "app.exe");
  EXPECT_EQ(fresh.PendingFiles[1].Object->FileName, "data\\maps\\world\\tile 01.bin");
}

TEST(Publish, NamesSortBytewise) {
  TempDir dir;
  // Each name checks one step of the byte order: "Z" is 0x5a and "a" is 0x61, then "." 0x2e, "0"
  // 0x30 and "\" 0x5c decide among the names starting with "a". Sorting "a/b" before its
  // conversion would put it ahead of "a0". The name starting with 0xc3 comes last only if bytes
  // compare as unsigned; as signed chars it would come first.
  for (const char* name : {"~", "a0", "\xc3\xa9.txt", "a/b", "Z", "a.txt"}) dir.Write(name, "x");
  const auto release = Publish(dir);
  std::vector<std::string> names;
  for (const auto& e : release->Entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Z", "a.txt", "a0", "a\\b", "~", "\xc3\xa9.txt"}));
}

TEST(Publish, LinksInsideAreFollowedAndOtherKindsOfFileSkipped) {
  TempDir dir;
  dir.Write("lib/core.dll", "core");
  ::symlink("lib/core.dll", (dir.Path() + "alias.dll").c_str());
  ::symlink("lib", (dir.Path() + "libs").c_str());
  ::mkfifo((dir.Path() + "pipe").c_str(), 0644);
  // Opening a FIFO for reading normally blocks until a writer comes, so the pipe has to be
  // recognised by its kind. The linked folder "libs" is walked like a real one, which lists the
  // same content a second time under its own name.
  const auto release = Publish(dir);
  std::vector<std::string> lines;
  for (const auto& e : release->Entries()) lines.push_back(e.name + "|" + e.digest);
  const std::string md5 = test::Md5Of("core");
  EXPECT_EQ(lines, (std::vector<std::string>{"alias.dll|" + md5, "lib\\core.dll|" + md5,
                                             "libs\\core.dll|" + md5}));
}

struct RefusalCase {
  std::string label;
  // Plants the offending entry in dir. The second folder lies outside the release and gives links
  // something real to point at, so "leads outside" is not confused with "leads nowhere".
  std::function<void(const TempDir& dir, const TempDir& elsewhere)> make;
  // Written as the message shows it: "/" stays between folders, while a line feed, a carriage
  // return or a backslash inside a name appears as \x0a, \x0d or \x5c.
  std::string named;  // the file the message names
  std::string why;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, NamesTheFileAndTheReason) {
  TempDir dir, elsewhere;
  // A good file beside the bad one shows that a single bad entry refuses the whole folder instead
  // of being left out. It also serves as the target of the LinkedSequenceFile case.
  dir.Write("fine.txt", "fine");
  GetParam().make(dir, elsewhere);
  const std::string message = PublishFailure(dir);
  EXPECT_NE(message.find(GetParam().named + ": "), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().why), std::string::npos) << message;
}

// Returns void because ASSERT_EQ needs that; a failure ends this helper but not the test that
// called it. The target is stored as given, so a relative one is resolved from the folder that
// holds the link.
void Link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
}

// The labels become test names, so they must be unique and made of letters, digits or underscores.
// In each case the offending entry is the only one that can be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"Bar", [](auto& d, auto&) { d.Write("a|b.txt", ""); }, "a|b.txt", "\"|\""},
        RefusalCase{"BarInAFolder", [](auto& d, auto&) { d.Write("x|y/f", ""); }, "x|y/f", "\"|\""},
        RefusalCase{"LineFeed", [](auto& d, auto&) { d.Write("a\nb", ""); }, "a\\x0ab",
                    "line break"},
        RefusalCase{"CarriageReturn", [](auto& d, auto&) { d.Write("a\r", ""); }, "a\\x0d",
                    "line break"},
        RefusalCase{"Backslash", [](auto& d, auto&) { d.Write("a\\b", ""); }, "a\\x5cb",
                    "folder separator"},
        RefusalCase{"LinkToAFileOutside",
                    [](auto& d, auto& e) { Link(e.Write("secret", "s"), d.Path() + "s"); }, "s",
                    "leads outside"},
        RefusalCase{"LinkToAFolderOutside",
                    [](auto& d, auto& e) { Link(e.Path(), d.Path() + "sub"); }, "sub",
                    "leads outside"},
        RefusalCase{"LinkClimbingOut", [](auto& d, auto&) { Link("../..", d.Path() + "up"); }, "up",
                    "leads outside"},
        RefusalCase{"DanglingLink", [](auto& d, auto&) { Link("gone", d.Path() + "dead"); }, "dead",
                    "leads nowhere"},
        RefusalCase{"LinkLoop",
                    [](auto& d, auto&) {
                      // From inside "sub", ".." is the release root, so following the link would
                      // give sub/back/sub/back without end. The target is inside the release,
                      // which means the check for links leading outside cannot stop it.
                      d.Write("sub/f", "");
                      Link("..", d.Path() + "sub/back");
                    },
                    "sub/back", "loops"},
        RefusalCase{"SequenceFile", [](auto& d, auto&) { d.Write("UpgradeKey.seq", "7\r\n"); },
                    "UpgradeKey.seq", "keeps a file of this name for itself"},
        RefusalCase{"DigestCache", [](auto& d, auto&) { d.Write("UpgradeDigests.cache", ""); },
                    "UpgradeDigests.cache", "keeps a file of this name for itself"},
        RefusalCase{"TemporaryFile", [](auto& d, auto&) { d.Write("sub/a.dll.@_tmp", ""); },
                    "sub/a.dll.@_tmp", "keeps a file of this name for itself"},
        RefusalCase{"SwappedCopy", [](auto& d, auto&) { d.Write("a.@_swp", ""); }, "a.@_swp",
                    "keeps a file of this name for itself"},
        RefusalCase{"PartialFile", [](auto& d, auto&) { d.Write("x/y/z.@_part", ""); },
                    "x/y/z.@_part", "keeps a file of this name for itself"},
        // A release may reach Windows folders, where names ignore letter case.
        RefusalCase{"SequenceFileInOtherLetters",
                    [](auto& d, auto&) { d.Write("UPGRADEKEY.SEQ", "7\r\n"); }, "UPGRADEKEY.SEQ",
                    "keeps a file of this name for itself"},
        RefusalCase{"DigestCacheInOtherLetters",
                    [](auto& d, auto&) { d.Write("upgradedigests.cache", ""); },
                    "upgradedigests.cache", "keeps a file of this name for itself"},
        RefusalCase{"TemporaryFileInOtherLetters",
                    [](auto& d, auto&) { d.Write("KEEP.TXT.@_TMP", ""); }, "KEEP.TXT.@_TMP",
                    "keeps a file of this name for itself"},
        RefusalCase{"LinkedSequenceFile",
                    [](auto& d, auto&) { Link("fine.txt", d.Path() + "UpgradeKey.seq"); },
                    "UpgradeKey.seq", "keeps a file of this name for itself"},
        RefusalCase{"TwoGiB",
                    [](auto& d, auto&) {
                      // 0x80000000 is 2147483648, one more than the largest signed 32-bit value,
                      // so this is the smallest size that must be refused. Resizing sets the
                      // length without writing that much data.
                      std::filesystem::resize_file(d.Write("huge.bin", ""), 0x80000000ull);
                    },
                    "huge.bin", "2 GiB or more"}),
    [](const auto& info) { return info.param.label; });

// Only the top level holds the updater's record; the suffixes count at the
// end of the last part alone.
TEST(Publish, NamesLikeTheUpdatersOwnButNotThemAreListed) {
  TempDir dir;
  for (const char* name :
       {"sub/UpgradeKey.seq", "UpgradeKey.pub", "a.@_tmp.txt", "x.@_swp/f", "UpgradeKey.seq2"})
    dir.Write(name, "x");
  const auto release = Publish(dir);
  std::vector<std::string> names;
  for (const auto& e : release->Entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"UpgradeKey.pub", "UpgradeKey.seq2", "a.@_tmp.txt",
                                             "sub\\UpgradeKey.seq", "x.@_swp\\f"}));
}

// Listed as they are, but a Windows folder holds each pair as one file.
TEST(Publish, NamesThatDifferOnlyInLetterCaseArePaired) {
  TempDir dir;
  for (const char* name : {"App.dll", "app.dll", "sub/A.txt", "SUB/a.TXT", "b.txt", "数据.txt"})
    dir.Write(name, "x");
  // The count of six needs a file system that tells letter case apart; elsewhere "App.dll" and
  // "app.dll" would be written to one file.
  const auto release = Publish(dir);
  EXPECT_EQ(release->Entries().size(), 6u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The twins may differ in any part of the path, folder names included. Within a pair the
  // bytewise smaller name comes first, as "SUB" does before "sub", and names without a twin do not
  // appear.
  EXPECT_EQ(server::CaseTwins(release->Entries()),
            (Pairs{{"App.dll", "app.dll"}, {"SUB\\a.TXT", "sub\\A.txt"}}));
}

TEST(Publish, AFolderThatIsNoFolderIsRefused) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  for (const std::string& root : {file, dir.Path() + "missing"}) {
    PublishSettings settings;
    settings.root = root;
    EXPECT_THROW(Release::Build(settings), PublishError) << root;
  }
}

struct HeaderCase {
  int mode;
  std::string version;
  std::string header;  // "" when refused
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.mode << " " << c.version; }

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, IsTheModeDigitABarAndTheVersion) {
  const HeaderCase& c = GetParam();
  if (c.header.empty()) {
    EXPECT_THROW(server::CheckHeader(c.mode, c.version), PublishError);
  } else {
    EXPECT_NO_THROW(server::CheckHeader(c.mode, c.version));
    // With no entries the manifest is the header line alone, which lets the header be compared
    // exactly.
    EXPECT_EQ(server::ManifestText(c.mode, c.version, {}), c.header + "\r\n");
  }
}

// The mode has to fit one digit, so 10 and -1 are refused while 9 passes. Mode 0 may go without a
// version but mode 1 may not. Blanks in a version are kept as they are. The NUL case gives its
// length explicitly because a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderTest,
                         ::testing::Values(HeaderCase{0, "", "0|"}, HeaderCase{0, "1.0", "0|1.0"},
                                           HeaderCase{1, "2.0", "1|2.0"},
                                           HeaderCase{9, " spaced out ", "9| spaced out "},
                                           HeaderCase{1, "", ""}, HeaderCase{10, "1", ""},
                                           HeaderCase{-1, "1", ""}, HeaderCase{0, "1\r", ""},
                                           HeaderCase{0, "1\n2", ""},
                                           HeaderCase{0, std::string("1\0", 2), ""}));

TEST(Publish, ModeOneWithoutAVersionIsRefusedBeforeAnyHashing) {
  TempDir dir;
  dir.Write("a", "a");
  EXPECT_THROW(Publish(dir, 1, ""), PublishError);
  // The same folder publishes once a version is given, so the refusal above came from the empty
  // version and not from the files.
  EXPECT_EQ(Publish(dir, 1, "7")->Text(), "1|7\r\n" + EntryLine("a", "a") + "\r\n");
}

TEST(AttributesOf, ReadOnlyOnlyWhenNobodyMayWrite) {
  // Any single write bit, whether owner, group or other, is enough for 32, as 0200, 0020 and 0002
  // show one by one. With none set the result is 33, which is 32 plus the lowest bit. Execute bits
  // change nothing: 0755 gives the same as 0644, and 0555 the same as 0444.
  const std::vector<std::pair<uint32_t, int32_t>> cases = {{0644, 32}, {0755, 32}, {0200, 32},
                                                           {0020, 32}, {0002, 32}, {0444, 33},
                                                           {0555, 33}, {0400, 33}, {0000, 33}};
  for (const auto& [mode, attributes] : cases)
    EXPECT_EQ(server::AttributesOf(mode), attributes) << std::oct << mode;
}

}  // namespace
}  // namespace qv
