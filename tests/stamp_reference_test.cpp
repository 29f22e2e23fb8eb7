// The check's start as the folder's file system stamps it: the marker is
// made and removed without ever following what was at its name, and a
// file's times prove a change came before it only when stamped earlier by
// the same file system.
#include "upgrade/check/stamp_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/stamp_reference_cases.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Two table-driven suites share this code. The first feeds fixed file times to StampedBefore and
// compares each answer with the row's flag. The second puts something at the marker's name, has
// TakeStampReference run through a file system that can fail on demand, then looks at what it
// returned and what is left on disk.
struct RuleCase {
  const char* name;
  FileIdentity file;
  bool before;
};
// GoogleTest finds this by argument lookup and shows the row's name when a case fails; without it
// the raw bytes of the struct would be printed.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Made at 7 s, as a file system with whole-second times stamps it.
const FileIdentity kReference{true, 0, 7000000000, 7000000000, 9, 77};

class StampedBeforeTest : public ::testing::TestWithParam<RuleCase> {};

// Both the modification and the change time must be strictly below the reference's: 6999999999
// counts as earlier than 7000000000, while an equal stamp in either field does not.
TEST_P(StampedBeforeTest, OnlyStampsBelowTheReferencesOnItsDeviceProveAnEarlierChange) {
  EXPECT_EQ(StampedBefore(GetParam().file, kReference), GetParam().before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StampedBeforeTest,
    ::testing::Values(
        RuleCase{"EarlierSecond", {true, 5, 6000000000, 6999999999, 1, 77}, true},
        // Changed in the reference's second, before or after it: the same stamp.
        RuleCase{"ChangedInItsSecond", {true, 5, 6000000000, 7000000000, 1, 77}, false},
        RuleCase{"ModifiedInItsSecond", {true, 5, 7000000000, 6000000000, 1, 77}, false},
        RuleCase{"Later", {true, 5, 8000000000, 8000000000, 1, 77}, false},
        RuleCase{"OtherDevice", {true, 5, 6000000000, 6000000000, 1, 78}, false}));

// The modification time moves to 12 s while the change time stays at 7 s. A file stamped at 7 s
// would pass as earlier if the rule compared against the 12.
TEST(StampedBefore, AReferenceWithItsModificationTimeSetForwardCountsByItsChange) {
  FileIdentity reference = kReference;
  reference.ModifiedNs += 5000000000;
  EXPECT_FALSE(StampedBefore({true, 5, 7000000000, 7000000000, 1, 77}, reference));
}

using test::MarkerCase;
using test::StampReferenceTest;

TEST_P(StampReferenceTest, MakesAFreshMarkerOrNothingAndNeverTouchesAnotherFile) {
  const MarkerCase& c = GetParam();
  test::TempDir dir;
  test::TempDir elsewhere;
  const std::string outside = elsewhere.Write("victim", "keep");
  const std::string folder = dir.Path();
  const std::string marker = folder + kStampMarkerName;
  c.place(folder, outside);
  test::FaultyFileSystem fs;
  const std::string failing = c.failingOp;
  // Only the named operation on the marker's own path fails.
  fs.FailIf = [&](const std::string& op, const std::string& path) {
    return op == failing && path == marker;
  };
  const auto got = TakeStampReference(fs, folder);
  ASSERT_EQ(got.has_value(), c.stamped);
  if (got) {
    // The path ends in its separator, which is dropped so that the identity is taken of the
    // folder's own name.
    const auto folderId = LStatIdentity(folder.substr(0, folder.size() - 1));
    ASSERT_TRUE(folderId);
    EXPECT_TRUE(got->Regular);
    EXPECT_EQ(got->Device, folderId->Device);
  }
  // Asked of the real file system, so the injected failure has no part in the answer.
  EXPECT_EQ(RealFileSystem().KindOf(marker), c.left);
  EXPECT_EQ(test::ReadAll(outside), "keep");
}

// With CannotBeClosed the marker already exists when the failure comes, so it must be removed even
// though no stamp is returned. A folder at the name gives no stamp either, but stays where it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, StampReferenceTest,
    ::testing::Values(MarkerCase{"Fresh", [](const std::string&, const std::string&) {}, "", true,
                                 EntryKind::None},
                      MarkerCase{"Leftover",
                                 [](const std::string& f, const std::string&) {
                                   std::FILE* out =
                                       std::fopen((f + kStampMarkerName).c_str(), "wb");
                                   std::fclose(out);
                                 },
                                 "", true, EntryKind::None},
                      MarkerCase{"Folder",
                                 [](const std::string& f, const std::string&) {
                                   std::filesystem::create_directory(f + kStampMarkerName);
                                 },
                                 "", false, EntryKind::Folder},
                      MarkerCase{"CannotBeCreated", [](const std::string&, const std::string&) {},
                                 "CreateFile", false, EntryKind::None},
                      MarkerCase{"CannotBeClosed", [](const std::string&, const std::string&) {},
                                 "Close", false, EntryKind::None}));

}  // namespace
}  // namespace qv
