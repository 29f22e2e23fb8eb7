// The run where POSIX file systems have more to keep: permission bits and
// symbolic links at the paths it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_system.h"
#include "support/worker_fixture.h"
#include "upgrade/transfer/file_placement.h"

namespace qv {
namespace {

using namespace worker_fixture;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(WorkerTest, ExecuteBitsSurviveAndAttributesDecideTheWriteBits) {
  const std::string tool = dir.Write("tool", "old program");
  ::chmod(tool.c_str(), 0755);
  const std::string script = "#!/bin/sh\necho hi\n";
  const std::string elf = std::string(
                              "\x7f"
                              "ELF",
                              4) +
                          "rest";
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("tool", "new program", 33) + "\r\n" +
                                 EntryLine("run.sh", script) + "\r\n" + EntryLine("bin", elf) +
                                 "\r\n" + EntryLine("data.txt", "plain"),
                             {{"tool", FileReply("new program")},
                              {"run.sh", FileReply(script)},
                              {"bin", FileReply(elf)},
                              {"data.txt", FileReply("plain")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ModeOf(tool), UnderUmask(0555));  // runnable, and read-only by its attributes
  EXPECT_EQ(ModeOf(dir.Path() + "run.sh"), UnderUmask(0755));
  EXPECT_EQ(ModeOf(dir.Path() + "bin"), UnderUmask(0755));
  EXPECT_EQ(ModeOf(dir.Path() + "data.txt"), UnderUmask(0644));
  // A later manifest without the read-only bit makes the file writable again.
  EXPECT_EQ(RealFileSystem().SetAttributes(tool, 32), 0);
  EXPECT_EQ(ModeOf(tool), UnderUmask(0755));
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Anything at path, a dangling link included.
bool AnythingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A folder at a target, or a link to one, is never moved aside or replaced:
// the file fails and the folder keeps its mode and everything in it.
struct FolderTargetCase {
  const char* name;
  bool link;
};

void PrintTo(const FolderTargetCase& c, std::ostream* os) { *os << c.name; }

class FolderTargetTest : public WorkerTest,
                         public ::testing::WithParamInterface<FolderTargetCase> {};

TEST_P(FolderTargetTest, FailsTheFileAndLeavesTheFolder) {
  dir.Write("real/inside", "kept");
  ::chmod((dir.Path() + "real").c_str(), 0750);
  const std::string target = dir.Path() + "x";
  if (GetParam().link)
    ASSERT_EQ(::symlink("real", target.c_str()), 0);
  else
    ASSERT_EQ(::rename((dir.Path() + "real").c_str(), target.c_str()), 0);
  const std::string folder = dir.Path() + (GetParam().link ? "real" : "x");
  int replaces = 0;
  // The rename over a folder fails by itself; the faulty run makes the
  // first rename fail for any target, so only the swap route is left.
  fs.FailIf = [&](const std::string& op, const std::string&) {
    return op == "ReplaceFile" && ++replaces == 1;
  };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("x", "file") + "\r\n" + EntryLine("y", "Y"),
                             {{"x", FileReply("file")}, {"y", FileReply("Y")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 2);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, "文件" + target + "创建失败!");
  EXPECT_EQ(ModeOf(folder), 0750u);
  EXPECT_EQ(ReadAll(folder + "/inside"), "kept");
  EXPECT_EQ(IsLink(target), GetParam().link);
  EXPECT_FALSE(AnythingAt(target + ".@_swp"));
  EXPECT_FALSE(AnythingAt(target + ".@_tmp"));
  EXPECT_EQ(ReadAll(dir.Path() + "y"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderTargetTest,
                         ::testing::Values(FolderTargetCase{"Folder", false},
                                           FolderTargetCase{"LinkToFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever a link at the temporary, swap or version file's temporary path
// points to, the run removes the link by its own name and never writes
// through it.
struct PlantedLinkCase {
  const char* name;
  const char* link;  // relative to the program folder
  bool liveTarget;   // the link's target exists
};

void PrintTo(const PlantedLinkCase& c, std::ostream* os) { *os << c.name; }

class PlantedLinkTest : public WorkerTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

TEST_P(PlantedLinkTest, IsRemovedAndNeverFollowed) {
  test::TempDir outside;
  const std::string victim = outside.Path() + "victim";
  if (GetParam().liveTarget) outside.Write("victim", "outside content");
  dir.Write("a", "old a");
  dir.Write("AppVersion", "1.0\r\n");
  const std::string link = dir.Path() + GetParam().link;
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ScriptServer server(Serve({"1|2.0\r\n" + EntryLine("a", "new a"), {{"a", FileReply("new a")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(victim), GetParam().liveTarget ? "outside content" : "<missing>");
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "new a");
  EXPECT_EQ(ReadAll(dir.Path() + "AppVersion"), "2.0\r\n");
  EXPECT_FALSE(IsLink(dir.Path() + "AppVersion"));
  EXPECT_FALSE(AnythingAt(link));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLinkTest,
    ::testing::Values(PlantedLinkCase{"LiveAtTemp", "a.@_tmp", true},
                      PlantedLinkCase{"DanglingAtTemp", "a.@_tmp", false},
                      PlantedLinkCase{"LiveAtSwap", "a.@_swp", true},
                      PlantedLinkCase{"DanglingAtSwap", "a.@_swp", false},
                      PlantedLinkCase{"LiveAtVersionTemp", "AppVersion.@_tmp", true},
                      PlantedLinkCase{"DanglingAtVersionTemp", "AppVersion.@_tmp", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A sub-folder swapped for a link to elsewhere between the check and the run
// never leads the new file outside the program folder.
TEST_F(WorkerTest, AFolderSwappedForALinkAfterTheCheckLeadsNowhere) {
  test::TempDir outside;
  dir.Write("sub/a", "old a");
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine("sub\\a", "new a"), {{"sub\\a", FileReply("new a")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 1);
  std::filesystem::remove_all(dir.Path() + "sub");
  ASSERT_EQ(::symlink(outside.Path().c_str(), (dir.Path() + "sub").c_str()), 0);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "sub/a创建失败!");
  EXPECT_TRUE(FilesIn(outside.Path()).empty());
}

// The old copy left at the swap path with no file at the target is the only
// copy: the next run puts it back before it asks for the file, and never
// deletes it, not even when lstat fails.
struct OnlyCopyCase {
  const char* name;
  const char* failingKindOf;  // suffix of the path whose lstat fails, or ""
  const char* copyEndsAt;
};

void PrintTo(const OnlyCopyCase& c, std::ostream* os) { *os << c.name; }

class OnlyCopyTest : public WorkerTest, public ::testing::WithParamInterface<OnlyCopyCase> {};

TEST_P(OnlyCopyTest, IsNeverDeleted) {
  dir.Write("a.@_swp", "old a");
  ::chmod((dir.Path() + "a.@_swp").c_str(), 0600);
  const std::string failing = dir.Path() + GetParam().failingKindOf;
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "new a"), {{"a", FailureReply(3, "no")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 1);
  fs.FailIf = [&](const std::string& op, const std::string& path) {
    return op == "KindOf" && path == failing;
  };
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "no");
  const std::string copy = dir.Path() + GetParam().copyEndsAt;
  EXPECT_EQ(ReadAll(copy), "old a");
  EXPECT_EQ(ModeOf(copy), 0600u);
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{GetParam().copyEndsAt}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OnlyCopyTest,
                         ::testing::Values(OnlyCopyCase{"MovedBack", "", "a"},
                                           OnlyCopyCase{"TargetUnknown", "a", "a"},
                                           OnlyCopyCase{"SwapUnknown", "a.@_swp", "a.@_swp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A replaced file keeps its old permission bits but set-user-ID, set-group-ID
// and sticky; the read-only attribute then decides the write bits.
struct ModeCase {
  const char* name;
  mode_t old;
  int attributes;
  mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ReplacedModeTest : public WorkerTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReplacedModeTest, KeepsTheOldBits) {
  const std::string a = dir.Write("a", "old a");
  ASSERT_EQ(::chmod(a.c_str(), GetParam().old), 0);
  ScriptServer server(Serve(
      {"0|1\r\n" + EntryLine("a", "new a", GetParam().attributes), {{"a", FileReply("new a")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(a), "new a");
  EXPECT_EQ(ModeOf(a), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedModeTest,
                         ::testing::Values(ModeCase{"Private", 0600, 32, 0600},
                                           ModeCase{"GroupRead", 0640, 32, 0640},
                                           ModeCase{"ReadOnlyMadeWritable", 0440, 32, 0640},
                                           ModeCase{"PrivateMadeReadOnly", 0600, 33, 0400},
                                           ModeCase{"ProgramMadeReadOnly", 0755, 33, 0555},
                                           ModeCase{"SetUserIdDropped", 04755, 32, 0755},
                                           ModeCase{"SetGroupIdAndStickyDropped", 03770, 32, 0770}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, ACopyMovedAsideKeepsItsBits) {
  const std::string a = dir.Write("a", "old a");
  ::chmod(a.c_str(), 0600);
  int replaces = 0;
  fs.FailIf = [&](const std::string& op, const std::string&) {
    return op == "ReplaceFile" && ++replaces == 1;
  };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "new a"), {{"a", FileReply("new a")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(a), "new a");
  EXPECT_EQ(ModeOf(a), 0600u);
  EXPECT_EQ(ModeOf(a + ".@_swp"), 0600u);
}

TEST(HideFile, ChangesNoBits) {
  test::TempDir dir;
  const std::string f = dir.Write("f", "x");
  for (mode_t mode : {0600, 0444, 0755}) {
    ::chmod(f.c_str(), mode);
    HideFile(RealFileSystem(), f);
    EXPECT_EQ(ModeOf(f), mode);
  }
}

}  // namespace
}  // namespace qv
