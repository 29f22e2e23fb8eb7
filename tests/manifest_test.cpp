// Reading the manifest and comparing it with a program folder on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/md5.h"
#include "platform/errors.h"
#include "support/temp_dir.h"
#include "support/unopenable_file.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

// "hello" and its digest, the local file most cases compare against.
const std::string kHello = "hello";
const std::string kHelloMd5 = "5d41402abc4b2a76b9719d911017c592";

// One manifest, the folder it is held against, and what ParseManifest must leave behind. The suite
// below fills the fields by position, so their order matters, and serverVersion, the last, can be
// left out.
struct ManifestCase {
  // Becomes the test's name through the lambda that closes the suite, so it has to be unique and
  // made of letters, digits and underscores.
  std::string name;
  std::string manifest;
  std::map<std::string, std::string> local;  // relative name -> content
  const char* appVersion;                    // nullptr: no version file
  std::vector<std::string> pending;          // FileName of each pending entry
  std::string error;                         // "" when nothing is raised
  // An empty text could not stand for "not checked", because HeaderOfOneByteEqualsNoVersionFile
  // expects an empty server version.
  std::string serverVersion = "-";           // "-" when not checked
};
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class ManifestTest : public ::testing::TestWithParam<ManifestCase> {};

// Builds the folder, parses once, then compares error, list and count. A raised error is caught,
// so that what the list and the count hold after it is checked too.
TEST_P(ManifestTest, ListsWhatIsMissingOrDiffers) {
  const ManifestCase& c = GetParam();
  test::TempDir dir;
  for (const auto& [name, content] : c.local) dir.Write(name, content);
  // Has to be in place before the updater is built, since the constructor reads LocalVersion.
  // Written later, it would leave that empty, and the same-version case would go on to its broken
  // line.
  if (c.appVersion) dir.Write("AppVersion", c.appVersion);
  TQuorvaneUpgrade u("127.0.0.1", 9000, dir.Path());
  std::string raised;
  try {
    u.ParseManifest(c.manifest);
  } catch (const Exception& e) {
    raised = e.what();
  }
  EXPECT_EQ(raised, c.error);
  std::vector<std::string> names;
  for (const TPendingFile& f : u.PendingFiles) names.push_back(f.Object->FileName);
  EXPECT_EQ(names, c.pending);
  // The count stays 0 after an error even when the list does not stay empty. In
  // TwoTrailingBreaksRaise a.dll is already in PendingFiles when the empty last line raises, yet
  // PendingCount is 0.
  EXPECT_EQ(u.PendingCount, c.error.empty() ? static_cast<int32_t>(c.pending.size()) : 0);
  if (c.serverVersion != "-") {
    EXPECT_EQ(u.ServerVersion, c.serverVersion);
  }
}

// Name, size, digest and attributes of an a.dll that holds "hello". It is built from kHelloMd5 at
// start-up, in the order of definition, and so must stay below it.
const std::string kCurrent = "a.dll|5|" + kHelloMd5 + "|32";

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestTest,
    ::testing::Values(
        ManifestCase{
            "CurrentFileIsNotPending", "0|1\r\n" + kCurrent, {{"a.dll", kHello}}, nullptr, {}, ""},
        ManifestCase{"MissingFileIsPending", "0|1\r\n" + kCurrent, {}, nullptr, {"a.dll"}, ""},
        ManifestCase{"FolderOfThatNameIsPending",
                     "0|1\r\n" + kCurrent,
                     {{"a.dll/x", ""}},
                     nullptr,
                     {"a.dll"},
                     ""},
        ManifestCase{"OtherSizeIsPending",
                     "0|1\r\n" + kCurrent,
                     {{"a.dll", "hello!"}},
                     nullptr,
                     {"a.dll"},
                     ""},
        ManifestCase{"SameSizeOtherContentIsPending",
                     "0|1\r\n" + kCurrent,
                     {{"a.dll", "HELLO"}},
                     nullptr,
                     {"a.dll"},
                     ""},
        ManifestCase{"UppercaseDigestNeverMatches",
                     "0|1\r\na.dll|5|5D41402ABC4B2A76B9719D911017C592|32",
                     {{"a.dll", kHello}},
                     nullptr,
                     {"a.dll"},
                     ""},
        ManifestCase{"NegativeSizeNeverMatches",
                     "0|1\r\na.dll|-1|" + kHelloMd5 + "|32",
                     {{"a.dll", kHello}},
                     nullptr,
                     {"a.dll"},
                     ""},
        ManifestCase{"SizeInHexAndWithLeadingSpaces",
                     "0|1\r\na.dll|$5|" + kHelloMd5 + "|32\r\nb.dll|  0x5|" + kHelloMd5 + "|32",
                     {{"a.dll", kHello}, {"b.dll", kHello}},
                     nullptr,
                     {},
                     ""},
        ManifestCase{"SameVersionInModeOneComparesNothing",
                     "1|2.0\r\nbroken line",
                     {},
                     "2.0\r\n",
                     {},
                     "",
                     "2.0"},
        ManifestCase{"NoVersionFileInModeOneComparesAll",
                     "1|2.0\r\n" + kCurrent,
                     {},
                     nullptr,
                     {"a.dll"},
                     "",
                     "2.0"},
        ManifestCase{"OtherVersionInModeOneComparesAll",
                     "1|2.0\r\n" + kCurrent,
                     {},
                     "1.9",
                     {"a.dll"},
                     "",
                     "2.0"},
        // The updater's own files are never release files; names only like them are.
        ManifestCase{"TheUpdatersOwnFilesAreDropped",
                     "0|1\r\nUpgradeKey.seq|3|x|32\r\na.dll.@_tmp|1|x|32\r\nsub\\b.@_swp|1|x|32\r\n"
                     "c.@_part|1|x|32\r\nsub\\..\\UpgradeKey.seq|3|x|32\r\n.\\d.@_tmp|1|x|32\r\n"
                     "UpgradeDigests.cache|1|x|32\r\n" +
                         kCurrent,
                     {},
                     nullptr,
                     {"a.dll"},
                     ""},
        ManifestCase{"NamesLikeTheUpdatersOwnStay",
                     "0|1\r\nsub\\UpgradeKey.seq|1|x|32\r\nUpgradeKey.pub|1|x|32\r\n"
                     "a.@_tmp.txt|1|x|32\r\nx.@_swp\\f|1|x|32\r\nsub\\UpgradeDigests.cache|1|x|32",
                     {},
                     nullptr,
                     {"sub\\UpgradeKey.seq", "UpgradeKey.pub", "a.@_tmp.txt", "x.@_swp\\f",
                      "sub\\UpgradeDigests.cache"},
                     ""},
        ManifestCase{"ModeZeroIgnoresTheVersion", "0|2.0\r\n" + kCurrent, {}, "2.0", {"a.dll"}, ""},
        ManifestCase{
            "AnySeparatorByte", "1 2.0 beta\n" + kCurrent, {}, nullptr, {"a.dll"}, "", "2.0 beta"},
        ManifestCase{"ColonSeparator", "1:2.0", {}, nullptr, {}, "", "2.0"},
        ManifestCase{"HeaderOfOneByteEqualsNoVersionFile", "1\r\nbroken", {}, nullptr, {}, "", ""},
        ManifestCase{"ModesTwoToNineListNothing", "7|2.0\r\n" + kCurrent, {}, nullptr, {}, ""},
        ManifestCase{
            "LetterModeRaises", "A|2.0", {}, nullptr, {}, "'A' is not a valid integer value"},
        ManifestCase{
            "DollarModeRaises", "$|2.0", {}, nullptr, {}, "'$' is not a valid integer value"},
        ManifestCase{"EmptyHeaderRaises",
                     "\r\n" + kCurrent,
                     {},
                     nullptr,
                     {},
                     "'' is not a valid integer value"},
        ManifestCase{"NoLineRaises", "", {}, nullptr, {}, "List index out of bounds (0)"},
        ManifestCase{
            "OneTrailingBreakIsFine", "0|1\r\n" + kCurrent + "\r\n", {}, nullptr, {"a.dll"}, ""},
        ManifestCase{"TwoTrailingBreaksRaise",
                     "0|1\r\n" + kCurrent + "\r\n\r\n",
                     {},
                     nullptr,
                     {"a.dll"},
                     "List index out of bounds (0)"},
        ManifestCase{"TrailingSpaceInSizeRaises",
                     "0|1\r\na.dll|5 |x|32",
                     {},
                     nullptr,
                     {},
                     "'5 ' is not a valid integer value"},
        ManifestCase{
            "ExtraFieldsAreIgnored", "0|1\r\na.dll|10|d|32|extra", {}, nullptr, {"a.dll"}, ""},
        ManifestCase{"SameNameTwice",
                     "0|1\r\n" + kCurrent + "\r\n" + kCurrent,
                     {},
                     nullptr,
                     {"a.dll", "a.dll"},
                     ""},
        ManifestCase{"NamesLeavingTheFolderAreDropped",
                     "0|1\r\n..\\x.exe|1|d|32\r\nsub\\..\\x.exe|1|d|32\r\nsub\\..\\..\\y|1|d|"
                     "32\r\n..|1|d|32",
                     {},
                     nullptr,
                     {"sub\\..\\x.exe"},
                     ""},
        ManifestCase{"SubFoldersUseBackslashes",
                     "0|1\r\nsub\\deep\\a.dll|5|" + kHelloMd5 + "|32",
                     {{"sub/deep/a.dll", kHello}},
                     nullptr,
                     {},
                     ""}),
    [](const auto& info) { return info.param.name; });

TEST(Manifest, PendingPathsAreFullLocalPaths) {
  test::TempDir dir;
  TQuorvaneUpgrade u("127.0.0.1", 9000, dir.Path());
  u.ParseManifest("0|1\r\nsub\\a.dll|1|d|33\r\nsub\\..\\b.dll|1|d|32");
  ASSERT_EQ(u.PendingCount, 2);
  EXPECT_EQ(u.PendingFiles[0].Path, dir.Path() + "sub/a.dll");
  EXPECT_EQ(u.PendingFiles[0].Object->Attributes, 33);
  // Path has its .. folded away, so sub\..\b.dll lands directly in the folder, while FileName
  // below keeps the manifest's own spelling.
  EXPECT_EQ(u.PendingFiles[1].Path, dir.Path() + "b.dll");
  EXPECT_EQ(u.PendingFiles[1].Object->FileName, "sub\\..\\b.dll");
}

TEST(Manifest, AFileThatCannotBeOpenedRaisesCannotOpen) {
  test::TempDir dir;
  const std::string fifo = dir.Path() + "pipe.dll";
  // Has to be there before the parse and stay in scope through it; a path with no file would just
  // be listed as pending.
  const test::UnopenableFile pipe(fifo);
  TQuorvaneUpgrade u("127.0.0.1", 9000, dir.Path());
  try {
    u.ParseManifest("0|1\r\nfirst.dll|1|d|32\r\npipe.dll|1|d|32");
    FAIL();
  } catch (const EFOpenError& e) {
    // A search from position 0 backwards can match only at the very start, so this is a prefix
    // test that leaves the text after the file name open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + fifo + "\". ", 0), 0u)
        << e.what();
  }
  // first.dll was listed before pipe.dll raised and stays in the list, while the count is still 0,
  // so the two disagree after an error.
  EXPECT_EQ(u.PendingFiles.size(), 1u);
  EXPECT_EQ(u.PendingCount, 0);
}

// LocalVersion is read during construction, so each step changes the file first and then builds a
// new updater.
TEST(VersionFile, EmptyOrMissingGivesAnEmptyLocalVersion) {
  test::TempDir dir;
  {
    TQuorvaneUpgrade u("h", 1, dir.Path());
    EXPECT_EQ(u.LocalVersion, "");
  }
  dir.Write("AppVersion", "");
  {
    TQuorvaneUpgrade u("h", 1, dir.Path());
    EXPECT_EQ(u.LocalVersion, "");
  }
  // Only the first line counts, without its line break; the spaces and brackets inside it are
  // kept.
  dir.Write("AppVersion", "3.1 (build 7)\r\nignored\r\n");
  {
    TQuorvaneUpgrade u("h", 1, dir.Path());
    EXPECT_EQ(u.LocalVersion, "3.1 (build 7)");
  }
  std::filesystem::remove(test::FsPath(dir.Path() + "AppVersion"));
  const test::UnopenableFile pipe(dir.Path() + "AppVersion");
  // A version file that is there but cannot be opened raises from the constructor; it does not
  // pass for an empty version as a missing one does.
  EXPECT_THROW(TQuorvaneUpgrade("h", 1, dir.Path()), EFOpenError);
}

}  // namespace
}  // namespace qv
