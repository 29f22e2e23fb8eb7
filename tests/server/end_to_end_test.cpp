// The updater's engine against the real server over loopback: check, then
// the run as the window drives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "server/listed_file.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/release.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using test::Files;
using test::ReadAll;
using test::TempDir;

// Each test fills a release folder, starts a real server on it, and lets an updater client bring a
// second folder up to date, then compares bytes on disk. Serve has to run before Checked, which
// needs the server's port. The check and the run are separate steps, so a test can alter the
// release between them and see how a client holding an outdated listing is treated. The
// parameterized cases do this with edits that are progressively harder to notice from file
// metadata.
class EndToEndTest : public ::testing::Test {
 protected:
  // Write the release files first: the listing is taken when the server is constructed, so later
  // changes on disk do not alter it until Republish.
  void Serve(int mode = 0, const std::string& version = {}) {
    auto options = test::TestOptions(release.Path());
    options.publish.mode = mode;
    options.publish.version = version;
    server = std::make_unique<server::UpdateServer>(options);
  }

  // Every call builds a new client on the same host folder, so a second call judges what an
  // earlier run left on disk. A failed check is recorded but the client is still returned, since
  // ASSERT macros cannot be used in a function that returns a value.
  std::unique_ptr<TQuorvaneUpgrade> Checked() {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server->Port(), host.Path());
    u->ReadTimeout = 20;
    EXPECT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    return u;
  }

  // An absent file reads as "<missing>", so that text as the content asserts that the file does
  // not exist.
  void ExpectHostHolds(const Files& files) {
    for (const auto& [name, content] : files)
      EXPECT_EQ(ReadAll(host.Path() + name), content) << name;
  }

  TempDir release;
  TempDir host;
  // Declared last so that it is destroyed first, while both folder objects are still alive. Null
  // until Serve.
  std::unique_ptr<server::UpdateServer> server;
};

TEST_F(EndToEndTest, AFreshFolderGetsEveryFileInSubFoldersByteForByte) {
  const Files files = test::SampleFiles();
  test::WriteFiles(release, files);
  Serve();
  auto u = Checked();
  EXPECT_EQ(u->PendingCount, static_cast<int32_t>(files.size()));
  EXPECT_TRUE(test::RunFromOtherThread(*u)) << u->ErrorText;
  ExpectHostHolds(files);
  EXPECT_EQ(Checked()->PendingCount, 0);
}

TEST_F(EndToEndTest, OnlyWhatIsMissingOrDiffersIsDownloaded) {
  const Files files = test::SampleFiles();
  test::WriteFiles(release, files);
  host.Write("app.exe", files.at("app.exe"));
  host.Write("readme.txt", "an older readme");
  host.Write("lib/core.dll", std::string(files.at("lib/core.dll").size(), 'x'));  // same size
  Serve();
  auto u = Checked();
  std::vector<std::string> pending;
  for (const auto& p : u->PendingFiles) pending.push_back(p.Object->FileName);
  // app.exe is absent because its bytes already match. Names carry the listing's backslashes, and
  // the order matters too.
  EXPECT_EQ(pending,
            (std::vector<std::string>{"data\\maps\\world\\tile 01.bin", "empty.dat",
                                      "lib\\core.dll", "lib\\plugins\\extra.dll", "readme.txt"}));
  EXPECT_TRUE(test::RunFromOtherThread(*u)) << u->ErrorText;
  ExpectHostHolds(files);
}

TEST_F(EndToEndTest, ModeOneWritesTheVersionFileAndThenComparesNothing) {
  test::WriteFiles(release, {{"app.exe", "v2"}, {"sub/lib.dll", "lib v2"}});
  Serve(1, "2.0");
  auto first = Checked();
  EXPECT_EQ(first->ServerVersion, "2.0");
  EXPECT_EQ(first->PendingCount, 2);
  EXPECT_TRUE(test::RunFromOtherThread(*first)) << first->ErrorText;
  EXPECT_EQ(ReadAll(host.Path() + "AppVersion"), "2.0\r\n");
  host.Write("app.exe", "changed locally");
  // The versions now match, so even a differing file is left alone.
  auto second = Checked();
  // The line ending stored in AppVersion is not part of the version read back.
  EXPECT_EQ(second->LocalVersion, "2.0");
  EXPECT_EQ(second->PendingCount, 0);
}

TEST_F(EndToEndTest, AFileGoneFromTheReleaseIsRefusedAndTheRunStops) {
  test::WriteFiles(release, {{"a.dll", "new a"}, {"b.dll", "new b"}, {"c.dll", "new c"}});
  host.Write("b.dll", "old b");
  Serve();
  // Removed after publishing, so the listing still names b.dll and three files are pending.
  std::filesystem::remove(release.Path() + "b.dll");
  auto u = Checked();
  ASSERT_EQ(u->PendingCount, 3);
  EXPECT_FALSE(test::RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, server::kFileChanged);
  // Files before the refused one stay installed, the refused one keeps its old content, and later
  // ones are never fetched.
  ExpectHostHolds({{"a.dll", "new a"}, {"b.dll", "old b"}, {"c.dll", "<missing>"}});
}

struct ChangeCase {
  std::string label;
  std::function<void(const std::string& path)> change;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

// EndToEndTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ChangedFileTest : public EndToEndTest, public ::testing::WithParamInterface<ChangeCase> {};

// Whatever the change, the client either gets the listed bytes or a refusal;
// once republished, the next client gets the new bytes.
TEST_P(ChangedFileTest, BetweenCheckAndDownloadIsRefusedUntilRepublished) {
  test::WriteFiles(release, {{"a.dll", "listed content"}});
  host.Write("a.dll", "old local copy");
  Serve();
  auto u = Checked();
  GetParam().change(release.Path() + "a.dll");
  // Read after the change, as the content the second client must end up with.
  const std::string now = ReadAll(release.Path() + "a.dll");
  server->Republish();  // the client's manifest is the older one all the same
  EXPECT_FALSE(test::RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, server::kFileChanged);
  EXPECT_EQ(ReadAll(host.Path() + "a.dll"), "old local copy");

  auto again = Checked();
  EXPECT_TRUE(test::RunFromOtherThread(*again)) << again->ErrorText;
  EXPECT_EQ(ReadAll(host.Path() + "a.dll"), now);
}

void SetMtime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedFileTest,
    ::testing::Values(ChangeCase{"OtherSize",
                                 [](const std::string& p) {
                                   std::ofstream(p, std::ios::trunc) << "longer now!!!";
                                 }},
                      ChangeCase{"SameSizeNewTime",
                                 [](const std::string& p) {
                                   // Opening for both reading and writing avoids truncation: six
                                   // of the 14 bytes are overwritten, leaving "LISTED content".
                                   // The temporary stream closes at the end of the statement, so
                                   // the write cannot disturb the time set next.
                                   std::ofstream(p, std::ios::in | std::ios::out) << "LISTED";
                                   SetMtime(p, 1000000000);
                                 }},
                      ChangeCase{"ReplacedWithSameSizeAndTime",
                                 [](const std::string& p) {
                                   struct stat st {};
                                   ::stat(p.c_str(), &st);
                                   std::ofstream(p + ".new") << "LISTED CONTENT";
                                   const timespec times[2] = {st.st_mtim, st.st_mtim};
                                   ::utimensat(AT_FDCWD, (p + ".new").c_str(), times, 0);
                                   // The new file has the same 14-byte length and the old
                                   // modification time to the nanosecond, so size and time alone
                                   // cannot reveal the swap.
                                   std::filesystem::rename(p + ".new", p);
                                 }}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace qv
