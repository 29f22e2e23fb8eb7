// What only a POSIX system has: symbolic links made with symlink(),
// permission bits, errno texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "support/error_of.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// The error carries the rename's own cause, whatever errno an earlier call left.
TEST(WriteFileAtomically, AFailedRenameNamesItsCauseAndKeepsTheOldFile) {
  test::TempDir dir;
  dir.Write("f", "old");
  dir.Write("folder/inside", "x");
  test::FaultyFileSystem fs;
  fs.FailIf = [](const std::string& op, const std::string&) { return op == "ReplaceFile"; };
  const struct {
    IFileSystem& fs;
    std::string name;
    int cause;
  } cases[] = {{fs, "f", EACCES}, {RealFileSystem(), "folder", EISDIR}};
  for (const auto& c : cases) {
    errno = ENOENT;
    const std::string error =
        test::ErrorOf([&] { WriteFileAtomically(c.fs, dir.Path() + c.name, "new", 0644); });
    EXPECT_NE(error.find(std::strerror(c.cause)), std::string::npos) << error;
    EXPECT_EQ(test::ReadAll(dir.Path() + c.name + ".@_tmp"), "<missing>") << c.name;
  }
  EXPECT_EQ(test::ReadAll(dir.Path() + "f"), "old");
  EXPECT_EQ(test::ReadAll(dir.Path() + "folder/inside"), "x");
}

// A link planted at the temporary path, live or dangling, is removed by its
// own name; the file is never written through it.
TEST(WriteFileAtomically, NeverWritesThroughALinkAtTheTemporaryPath) {
  for (const bool live : {true, false}) {
    test::TempDir dir;
    test::TempDir outside;
    const std::string victim = outside.Path() + "victim";
    if (live) outside.Write("victim", "outside");
    dir.Write("f", "old");
    ASSERT_EQ(::symlink(victim.c_str(), (dir.Path() + "f.@_tmp").c_str()), 0);
    WriteFileAtomically(RealFileSystem(), dir.Path() + "f", "new", 0600);
    EXPECT_EQ(test::ReadAll(victim), live ? "outside" : "<missing>") << live;
    EXPECT_EQ(test::ReadAll(dir.Path() + "f"), "new") << live;
    struct stat st {};
    EXPECT_EQ(::lstat((dir.Path() + "f").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << live;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << live;
    EXPECT_NE(::lstat((dir.Path() + "f.@_tmp").c_str(), &st), 0) << live;
  }
}

// A new file is created only where nothing is yet, never through a link, and
// never outside the folder it is meant to stay in.
TEST(CreateFile, RefusesEveryWayOut) {
  test::TempDir dir;
  test::TempDir outside;
  const std::string root = dir.Path() + "root/";
  dir.Write("root/existing", "kept");
  dir.Write("root/real/x", "");
  ASSERT_EQ(::symlink((outside.Path() + "victim").c_str(), (root + "dangling").c_str()), 0);
  outside.Write("live", "outside");
  ASSERT_EQ(::symlink((outside.Path() + "live").c_str(), (root + "live").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Path().c_str(), (root + "away").c_str()), 0);
  ASSERT_EQ(::symlink("real", (root + "within").c_str()), 0);
  const struct {
    const char* name;
    bool created;
  } cases[] = {{"existing", false},   {"dangling", false},  {"live", false},   {"away/new", false},
               {"../escaped", false}, {"within/one", true}, {"real/two", true}};
  for (const auto& c : cases) {
    const std::string path = root + c.name;
    std::string error;
    try {
      RealFileSystem().CreateFile(path, root)->Close();
    } catch (const EFCreateError& e) {
      error = e.what();
    }
    EXPECT_EQ(error.empty(), c.created) << c.name << ": " << error;
  }
  // A path named outside the folder is refused as it stands.
  EXPECT_THROW(RealFileSystem().CreateFile(outside.Path() + "named", root), EFCreateError);
  EXPECT_EQ(test::ReadAll(outside.Path() + "named"), "<missing>");
  EXPECT_EQ(test::ReadAll(root + "existing"), "kept");
  EXPECT_EQ(test::ReadAll(outside.Path() + "live"), "outside");
  EXPECT_EQ(test::ReadAll(outside.Path() + "victim"), "<missing>");
  EXPECT_EQ(test::ReadAll(outside.Path() + "new"), "<missing>");
  EXPECT_EQ(test::ReadAll(dir.Path() + "escaped"), "<missing>");
  EXPECT_EQ(test::ReadAll(root + "real/one"), "");
  EXPECT_EQ(test::ReadAll(root + "real/two"), "");
}

TEST(KindOf, NeverFollowsALink) {
  test::TempDir dir;
  dir.Write("file", "x");
  dir.Write("folder/x", "x");
  ASSERT_EQ(::symlink("folder", (dir.Path() + "link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir.Path() + "dangling").c_str()), 0);
  const struct {
    const char* name;
    EntryKind kind;
  } cases[] = {{"file", EntryKind::File},    {"folder", EntryKind::Folder},
               {"link", EntryKind::Link},    {"dangling", EntryKind::Link},
               {"missing", EntryKind::None}, {"file/below", EntryKind::None}};
  for (const auto& c : cases)
    EXPECT_EQ(RealFileSystem().KindOf(dir.Path() + c.name), c.kind) << c.name;
}

// The read-only attribute decides the write bits and nothing else.
TEST(SetAttributes, DecidesOnlyTheWriteBitsOfAFile) {
  test::TempDir dir;
  const std::string f = dir.Write("f", "x");
  const struct {
    mode_t before;
    int32_t attributes;
    mode_t after;
  } cases[] = {{0600, faArchive, 0600},
               {0444, faArchive, 0644},
               {0664, faReadOnly, 0444},
               {0751, faReadOnly | faArchive, 0551},
               {0640, faHidden | faSysFile, 0640}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(f.c_str(), c.before), 0);
    EXPECT_EQ(RealFileSystem().SetAttributes(f, c.attributes), 0);
    struct stat st {};
    ::stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before << " " << c.attributes;
  }
  // A link is never followed to someone else's file.
  ::chmod(f.c_str(), 0600);
  ASSERT_EQ(::symlink("f", (dir.Path() + "link").c_str()), 0);
  EXPECT_NE(RealFileSystem().SetAttributes(dir.Path() + "link", faArchive | faReadOnly), 0);
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The system's own texts and numbers, as errno has them.
TEST(SystemErrors, AreErrnosOwn) {
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  const FolderLock lock("/nonexistent/qv-folder/");
  EXPECT_EQ(lock.Error(), ENOENT);
}

}  // namespace
}  // namespace qv
