// A signed folder updated from a static release tree over HTTP: from nginx
// as the origin and through a caching nginx, and from a server that
// misbehaves on purpose. Whatever the server does, each file is its old or
// its new self, a failure says why, and the next run completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/child_process.h"
#include "support/error_of.h"
#include "support/fault_http_server.h"
#include "support/release.h"
#include "support/signed_release.h"
#include "support/static_tree.h"
#include "support/static_web.h"
#include "support/temp_dir.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "upgrade/signed/sequence_file.h"

namespace qv {
namespace {

using test::FaultHttpServer;
using test::FaultPlan;
using test::HttpFault;
using test::KeyPair;
using test::Noise;
using test::ReadAll;
using test::RunFromOtherThread;
using test::SignedRelease;

constexpr const char* kLarge = "data\\big.pak";
constexpr const char* kSmall = "readme.txt";
constexpr size_t kLargeSize = 600000;

std::string ChangedAt(std::string s, size_t at, size_t n) {
  for (size_t i = at; i < at + n && i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ 0x5a);
  return s;
}

class StaticTreeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Write(kKeyFileName, FormatTrustAnchor({"Demo", {vendor.pub}}));
    oldLarge = Noise(kLargeSize, 1);
    newLarge = ChangedAt(oldLarge, 300000, 5000);
  }

  SignedRelease Release(uint64_t sequence, const std::string& large,
                        const std::string& small = "hello") {
    return SignedRelease(vendor.sec, 2, sequence, {{kLarge, large}, {kSmall, small}});
  }

  std::unique_ptr<TQuorvaneUpgrade> Upgrader(const std::string& url) {
    auto u = std::make_unique<TQuorvaneUpgrade>("", 0, host.Path());
    u->UpdateUrl = url;
    u->ReadTimeout = 5;
    return u;
  }

  // Checks and runs; the run's result, and the check's error when it failed.
  bool CheckAndRun(const std::string& url, std::string* error = nullptr) {
    u = Upgrader(url);
    bool ok = false;
    try {
      ok = u->CheckForUpdates() && (u->PendingCount == 0 || RunFromOtherThread(*u));
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
    if (error) *error = u->ErrorText;
    return ok;
  }

  uint64_t AcceptedSequence() const {
    AcceptedRelease accepted;
    std::string reason;
    EXPECT_TRUE(ReadSequenceFile(host.Path() + kSequenceFileName, accepted, reason)) << reason;
    return accepted.Sequence;
  }

  std::string Local(const std::string& name) const {
    std::string path = name;
    for (char& c : path)
      if (c == '\\') c = '/';
    return ReadAll(host.Path() + path);
  }

  KeyPair vendor;
  test::TempDir host;
  test::TempDir tree;
  std::string oldLarge;
  std::string newLarge;
  std::unique_ptr<TQuorvaneUpgrade> u;
};

TEST_F(StaticTreeRun, UpdatesFromNginxDirectAndThroughItsCache) {
  if (!test::StaticWeb::Available()) GTEST_SKIP() << "nginx is not installed";
  test::StaticWeb web(tree.Path());
  ASSERT_TRUE(web.Started()) << web.ErrorLog();
  WriteStaticTree(Release(4, oldLarge), tree.Path());
  ASSERT_TRUE(CheckAndRun(web.OriginUrl())) << u->ErrorText;
  EXPECT_TRUE(Local(kLarge) == oldLarge);
  EXPECT_EQ(Local(kSmall), "hello");

  // The next release through the cache: only the changed blocks of the
  // large file cross the wire, checked one by one.
  WriteStaticTree(Release(5, newLarge, "hello again"), tree.Path());
  ASSERT_TRUE(CheckAndRun(web.CacheUrl())) << u->ErrorText;
  EXPECT_TRUE(Local(kLarge) == newLarge);
  EXPECT_EQ(Local(kSmall), "hello again");
  EXPECT_LT(u->BytesReceived, kLargeSize / 2);
  EXPECT_GT(u->BytesReused, kLargeSize / 2);
  EXPECT_EQ(AcceptedSequence(), 5u);

  // Nothing newer: nothing fetched beyond the pointer and the release.
  ASSERT_TRUE(CheckAndRun(web.CacheUrl())) << u->ErrorText;
  EXPECT_EQ(u->PendingCount, 0);
}

// The console as a script runs it: the same exit codes and events as with
// quorvane-server.
TEST_F(StaticTreeRun, TheConsoleUpdatesFromAStaticTree) {
  FaultHttpServer server(tree.Path());
  WriteStaticTree(Release(4, oldLarge), tree.Path());
  const std::vector<std::string> args = {"run",    "--folder",     host.Path(),
                                         "--json", "--no-autorun", "-UpdateUrl=" + server.Url()};
  test::RunResult r = test::RunProgram(QV_CONSOLE_EXE, args);
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_NE(r.out.find(kSmall), std::string::npos) << r.out;
  EXPECT_TRUE(Local(kLarge) == oldLarge);
  r = test::RunProgram(QV_CONSOLE_EXE, args);
  EXPECT_EQ(r.status, 0) << r.err;

  // An unsigned folder: refused as a release the folder may not use.
  test::TempDir plain;
  r = test::RunProgram(QV_CONSOLE_EXE,
                       {"check", "--folder", plain.Path(), "-UpdateUrl=" + server.Url()});
  EXPECT_EQ(r.status, 40) << r.err;
  EXPECT_NE(r.err.find("UpdateUrl"), std::string::npos) << r.err;
}

// A download cut halfway in a folder without an old copy: the part stays,
// and the next run asks only for what comes after it.
TEST_F(StaticTreeRun, ACutDownloadResumesFromItsPart) {
  FaultHttpServer server(tree.Path());
  const SignedRelease release = Release(4, newLarge);
  WriteStaticTree(release, tree.Path());
  const std::string blob = wire::StaticBlobPath(wire::HexOf(release.envelope.Blocks[0].Root));
  server.SetFault(FaultPlan(HttpFault::CutBody).OnPaths("blobs/").ForFirst(1).CutAt(0.5));
  std::string error;
  EXPECT_FALSE(CheckAndRun(server.Url(), &error));
  EXPECT_EQ(Local(kLarge), "<missing>");
  server.ClearFault();
  const size_t before = server.Log().size();
  ASSERT_TRUE(CheckAndRun(server.Url())) << u->ErrorText;
  EXPECT_TRUE(Local(kLarge) == newLarge);
  EXPECT_LT(u->BytesReceived, kLargeSize * 3 / 4);
  const std::vector<test::FaultLogEntry> log = server.Log();
  std::vector<std::string> asked;
  for (size_t i = before; i < log.size(); ++i)
    if (log[i].path.ends_with(blob)) asked.push_back(log[i].range);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].starts_with("bytes=") && !asked[0].starts_with("bytes=0-")) << asked[0];
}

TEST_F(StaticTreeRun, AnOlderReleaseFromALaggingCacheIsNothingNewer) {
  FaultHttpServer server(tree.Path());
  const std::string older = WriteStaticTree(Release(4, oldLarge), tree.Path());
  WriteStaticTree(Release(5, newLarge), tree.Path());
  ASSERT_TRUE(CheckAndRun(server.Url())) << u->ErrorText;
  test::PointStaticTree(tree.Path(), older);
  ASSERT_TRUE(CheckAndRun(server.Url())) << u->ErrorText;
  EXPECT_TRUE(u->StaleRelease());
  EXPECT_EQ(u->PendingCount, 0);
  EXPECT_TRUE(Local(kLarge) == newLarge);
  EXPECT_EQ(AcceptedSequence(), 5u);
}

TEST_F(StaticTreeRun, OnlyASignedFolderWithAPlainHttpUrlGoesOut) {
  FaultHttpServer server(tree.Path());
  WriteStaticTree(Release(4, oldLarge), tree.Path());
  struct Case {
    const char* what;
    bool keyFile;
    std::string url;
    const char* says;
  } cases[] = {
      {"unsigned folder", false, server.Url(), "UpdateUrl"},
      {"https", true, "https://127.0.0.1:" + std::to_string(server.Port()) + "/release/", "https"},
      {"not a URL", true, "127.0.0.1/release/", "更新地址无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder;
    if (c.keyFile) folder.Write(kKeyFileName, FormatTrustAnchor({"Demo", {vendor.pub}}));
    TQuorvaneUpgrade one("", 0, folder.Path());
    one.UpdateUrl = c.url;
    EXPECT_FALSE(one.CheckForUpdates());
    EXPECT_NE(one.ErrorText.find(c.says), std::string::npos) << one.ErrorText;
    EXPECT_EQ(one.Failure, FailureKind::Rejected);
  }
  EXPECT_EQ(server.Requests(), 0u);
}

TEST_F(StaticTreeRun, ATamperedBlobFailsItsFileAndKeepsTheOldCopy) {
  FaultHttpServer server(tree.Path());
  WriteStaticTree(Release(4, oldLarge), tree.Path());
  ASSERT_TRUE(CheckAndRun(server.Url())) << u->ErrorText;
  const SignedRelease next = Release(5, newLarge);
  WriteStaticTree(next, tree.Path());
  // Someone with write access to the web server, but not the key.
  const std::string blob =
      tree.Path() + wire::StaticBlobPath(wire::HexOf(next.envelope.Blocks[0].Root));
  test::TempDir scratch;
  const std::string bad = ChangedAt(newLarge, 0, kLargeSize);
  std::filesystem::remove(blob);
  std::filesystem::copy_file(scratch.Write("bad", bad), blob);
  std::string error;
  EXPECT_FALSE(CheckAndRun(server.Url(), &error));
  EXPECT_NE(error.find("校验失败"), std::string::npos) << error;
  EXPECT_TRUE(Local(kLarge) == oldLarge);
}

// Each fault on the first request for the large file's blob (or, for the
// last, the release object): the file is its old or its new self, a failed
// run says why, and a second run with the fault gone completes.
// A run stopped after its first file leaves the folder between releases.
// An older pointer then (a cache edge that lags) is no "up to date": the
// release the folder accepted is finished from its own objects, and only
// once it is whole is the older pointer nothing newer again.
TEST_F(StaticTreeRun, AFolderLeftBetweenReleasesFinishesTheOneItAccepted) {
  FaultHttpServer server(tree.Path());
  const std::string older = WriteStaticTree(Release(4, oldLarge), tree.Path());
  ASSERT_TRUE(CheckAndRun(server.Url())) << u->ErrorText;
  const SignedRelease next = Release(5, newLarge, "hello again");
  WriteStaticTree(next, tree.Path());
  const std::string small = wire::StaticBlobPath(wire::HexOf(next.envelope.Blocks[1].Root));
  server.SetFault(FaultPlan(HttpFault::NotFound).OnPaths(small).ForFirst(1));
  EXPECT_FALSE(CheckAndRun(server.Url()));
  ASSERT_TRUE(Local(kLarge) == newLarge);
  ASSERT_EQ(Local(kSmall), "hello");
  server.ClearFault();

  test::PointStaticTree(tree.Path(), older);
  ASSERT_TRUE(CheckAndRun(server.Url())) << u->ErrorText;
  EXPECT_FALSE(u->StaleRelease());
  EXPECT_TRUE(Local(kLarge) == newLarge);
  EXPECT_EQ(Local(kSmall), "hello again");
  EXPECT_EQ(AcceptedSequence(), 5u);
  EXPECT_EQ(Local(kUnfinishedReleaseFileName), "<missing>");

  ASSERT_TRUE(CheckAndRun(server.Url())) << u->ErrorText;
  EXPECT_TRUE(u->StaleRelease());
  EXPECT_EQ(u->PendingCount, 0);
}

TEST_F(StaticTreeRun, EveryFaultLeavesOldOrNewAndTheRerunCompletes) {
  struct Case {
    const char* what;
    FaultPlan plan;
    bool firstRunOk;
  };
  std::vector<Case> cases = {
      {"200 for a range", FaultPlan(HttpFault::WholeForRange).OnPaths("blobs/"), true},
      {"chunked", FaultPlan(HttpFault::Chunked), true},
      {"redirect", FaultPlan(HttpFault::Redirect), true},
      {"redirect loop", FaultPlan(HttpFault::RedirectLoop).OnPaths("blobs/"), false},
      {"wrong Content-Range", FaultPlan(HttpFault::WrongContentRange).OnPaths("blobs/"), false},
      {"endless header", FaultPlan(HttpFault::EndlessHeader).OnPaths("blobs/").ForFirst(1), false},
      {"stops sending", FaultPlan(HttpFault::StallMidBody).OnPaths("blobs/").ForFirst(1), false},
      {"release missing", FaultPlan(HttpFault::NotFound).OnPaths("releases/"), false},
      {"closes after each", FaultPlan(HttpFault::CloseAfterEach), true},
  };
  for (int tenth = 1; tenth < 10; ++tenth)
    cases.push_back(
        {"cut body",
         FaultPlan(HttpFault::CutBody).OnPaths("blobs/").ForFirst(1).CutAt(tenth / 10.0), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.plan.cutFraction));
    test::TempDir folder;
    folder.Write(kKeyFileName, FormatTrustAnchor({"Demo", {vendor.pub}}));
    test::TempDir web;
    FaultHttpServer server(web.Path());
    WriteStaticTree(Release(4, oldLarge), web.Path());
    auto first = std::make_unique<TQuorvaneUpgrade>("", 0, folder.Path());
    first->UpdateUrl = server.Url();
    ASSERT_TRUE(first->CheckForUpdates()) << first->ErrorText;
    ASSERT_TRUE(RunFromOtherThread(*first)) << first->ErrorText;

    WriteStaticTree(Release(5, newLarge), web.Path());
    server.SetFault(c.plan);
    TQuorvaneUpgrade one("", 0, folder.Path());
    one.UpdateUrl = server.Url();
    one.ReadTimeout = 1;
    bool ok = false;
    std::string error;
    try {
      ok = one.CheckForUpdates() && RunFromOtherThread(one);
      error = one.ErrorText;
      // A broken reply ends the worker with the error it raised.
      if (error.empty() && one.FatalException())
        error = test::ErrorOf([&] { std::rethrow_exception(one.FatalException()); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(ok, c.firstRunOk) << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
    }
    const std::string now = ReadAll(folder.Path() + "data/big.pak");
    EXPECT_TRUE(now == oldLarge || now == newLarge);

    server.ClearFault();
    TQuorvaneUpgrade again("", 0, folder.Path());
    again.UpdateUrl = server.Url();
    again.ReadTimeout = 5;
    ASSERT_TRUE(again.CheckForUpdates()) << again.ErrorText;
    EXPECT_TRUE(again.PendingCount == 0 || RunFromOtherThread(again)) << again.ErrorText;
    EXPECT_TRUE(ReadAll(folder.Path() + "data/big.pak") == newLarge);
  }
}

}  // namespace
}  // namespace qv
