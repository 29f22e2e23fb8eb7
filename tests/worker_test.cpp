// The update run against a scripted loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/main_thread.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "upgrade/digest/chunk_hasher.h"

namespace qv {
namespace {

using test::CheckReply;
using test::EntryLine;
using test::FailureReply;
using test::FakeRelease;
using test::FileReply;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptConn;
using test::ScriptServer;
using test::Serve;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Names of the files in a folder, sub-folders included.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class WorkerTest : public ::testing::Test {
 protected:
  // Checks against server and records every notification in events.
  std::unique_ptr<TQuorvaneUpgrade> Checked(const ScriptServer& server) {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 10;
    u->FileSystem = &fs;
    u->OnFileStarted = [this](TQuorvaneUpgrade& up) {
      EXPECT_TRUE(MainThread::IsCurrent());
      events.push_back(Format("start %d %s", up.CurrentIndex, up.CurrentName.c_str()));
    };
    u->OnProgressChanged = [this](TQuorvaneUpgrade& up) {
      events.push_back(Format("progress %.6f", static_cast<double>(up.Progress)));
    };
    u->OnFileFinished = [this](TQuorvaneUpgrade& up) {
      events.push_back(Format("finish %d", up.CurrentIndex));
    };
    EXPECT_TRUE(u->CheckForUpdates());
    return u;
  }

  test::TempDir dir;
  test::FaultyFileSystem fs;
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(WorkerTest, OneFileReplacesTheLocalCopy) {
  dir.Write("a.dll", "old");
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine("a.dll", "new!"), {{"a.dll", FileReply("new!")}}}));
  auto u = Checked(server);
  ASSERT_EQ(u->PendingCount, 1);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 1);
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "new!");
  EXPECT_EQ(events, (Events{"start 0 a.dll", "progress 1.000000", "finish 0"}));
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(1, "a.dll"));
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"a.dll"}));
}

TEST_F(WorkerTest, ThreeFilesTheSecondRefused) {
  dir.Write("a", "old a");
  dir.Write("b", "old b");
  FakeRelease release{
      "0|1\r\n" + EntryLine("a", "new a") + "\r\n" + EntryLine("b", "new b") + "\r\n" +
          EntryLine("c", "new c"),
      {{"a", FileReply("new a")}, {"b", FailureReply(7, "拒绝: b")}, {"c", FileReply("new c")}}};
  ScriptServer server(Serve(release));
  auto u = Checked(server);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, "拒绝: b");
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "new a");
  EXPECT_EQ(ReadAll(dir.Path() + "b"), "old b");
  EXPECT_EQ(ReadAll(dir.Path() + "c"), "<missing>");
  EXPECT_EQ(events, (Events{"start 0 a", "progress 1.000000", "finish 0", "start 1 b"}));
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(1, "a") + RequestFrame(1, "b"));
}

TEST_F(WorkerTest, ARefusalWithAnEmptyTextFailsWithAnEmptyMessage) {
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "x"), {{"a", FailureReply(0, "")}}}));
  auto u = Checked(server);
  u->ErrorText = "earlier";
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, "");
}

// A body is received in pieces of ChunkHasher::kChunkSize; a piece that moves
// the shown thousandths is announced, and so is the end.
TEST_F(WorkerTest, PiecesThatMoveTheProgressAreAnnouncedAndTheEnd) {
  const std::string exact(ChunkHasher::kChunkSize, 'e');
  const std::string over(ChunkHasher::kChunkSize + 1, 'o');
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine("empty", "") + "\r\n" + EntryLine("exact", exact) + "\r\n" +
                 EntryLine("over", over),
             {{"empty", FileReply("")}, {"exact", FileReply(exact)}, {"over", FileReply(over)}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(events, (Events{"start 0 empty", "finish 0", "start 1 exact", "progress 1.000000",
                            "finish 1", "start 2 over",
                            Format("progress %.6f", static_cast<double>(exact.size()) /
                                                        static_cast<double>(over.size())),
                            "progress 1.000000", "finish 2"}));
  EXPECT_EQ(ReadAll(dir.Path() + "empty"), "");
  EXPECT_EQ(ReadAll(dir.Path() + "over"), over);
}

TEST_F(WorkerTest, NewSubFoldersAreCreatedAndLeftoversRemoved) {
  dir.Write("sub/a.dll.@_tmp", "leftover");
  dir.Write("sub/a.dll.@_swp", "old swapped copy");
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine("sub\\a.dll", "A") + "\r\n" + EntryLine("new\\deep\\b.dll", "B"),
             {{"sub\\a.dll", FileReply("A")}, {"new\\deep\\b.dll", FileReply("B")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"new/deep/b.dll", "sub/a.dll"}));
  EXPECT_EQ(ReadAll(dir.Path() + "new/deep/b.dll"), "B");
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

TEST_F(WorkerTest, ATemporaryFileThatCannotBeCreatedFailsTheFile) {
  dir.Write("a", "old a");
  fs.FailIf = [](const std::string& op, const std::string&) { return op == "CreateFile"; };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "new a") + "\r\n" + EntryLine("b", "new b"),
                             {{"a", FileReply("new a")}, {"b", FileReply("new b")}}}));
  auto u = Checked(server);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "a创建失败!");
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "old a");
  EXPECT_EQ(events, (Events{"start 0 a"}));
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(1, "a"));
}

TEST_F(WorkerTest, ATargetThatCannotBeReplacedKeepsItsOldCopy) {
  dir.Write("a", "old a");
  fs.FailIf = [](const std::string& op, const std::string&) { return op == "ReplaceFile"; };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "new a"), {{"a", FileReply("new a")}}}));
  auto u = Checked(server);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "a创建失败!");
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "old a");
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(events, (Events{"start 0 a", "progress 1.000000"}));
}

TEST_F(WorkerTest, WhenOnlyTheFirstRenameFailsTheOldCopyIsMovedAside) {
  dir.Write("a", "old a");
  int replaces = 0;
  fs.FailIf = [&](const std::string& op, const std::string&) {
    return op == "ReplaceFile" && ++replaces == 1;
  };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "new a"), {{"a", FileReply("new a")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "new a");
  EXPECT_EQ(ReadAll(dir.Path() + "a.@_swp"), "old a");
}

struct BadBodyCase {
  const char* name;
  std::string reply;
};

void PrintTo(const BadBodyCase& c, std::ostream* os) { *os << c.name; }

class BadBodyTest : public WorkerTest, public ::testing::WithParamInterface<BadBodyCase> {};

TEST_P(BadBodyTest, NeverLandsAndStopsTheRun) {
  dir.Write("a", "old a");
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "new a") + "\r\n" + EntryLine("b", "new b"),
                             {{"a", GetParam().reply}, {"b", FileReply("new b")}}}));
  auto u = Checked(server);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "a校验失败!");
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "old a");
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(1, "a"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadBodyTest,
                         ::testing::Values(BadBodyCase{"OtherContent", FileReply("NEW A")},
                                           BadBodyCase{"Longer", FileReply("new a!")},
                                           BadBodyCase{"Shorter", FileReply("new")},
                                           BadBodyCase{"NegativeSize", "\x01" + test::BE32(-1)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, AnUppercaseDigestStillMatchesTheBody) {
  std::string digest = test::Md5Of("new a");
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ScriptServer server(Serve({"0|1\r\na|5|" + digest + "|32", {{"a", FileReply("new a")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "new a");
}

TEST_F(WorkerTest, ModeOneWritesTheVersionFileModeZeroDoesNot) {
  for (const char* mode : {"0", "1"}) {
    test::TempDir folder;
    ScriptServer server(
        Serve({std::string(mode) + "|2.0\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
    TQuorvaneUpgrade u("127.0.0.1", server.Port(), folder.Path());
    ASSERT_TRUE(u.CheckForUpdates());
    EXPECT_TRUE(RunFromOtherThread(u));
    EXPECT_EQ(ReadAll(folder.Path() + "AppVersion"), mode[0] == '1' ? "2.0\r\n" : "<missing>");
  }
}

TEST_F(WorkerTest, AVersionFileThatCannotBeWrittenLeavesSuccess) {
  dir.Write("AppVersion", "1.0\r\n");
  fs.FailIf = [](const std::string& op, const std::string& path) {
    return op == "ReplaceFile" && path.find("AppVersion") != std::string::npos;
  };
  ScriptServer server(Serve({"1|2.0\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
  auto u = Checked(server);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 1);
  EXPECT_TRUE(u->FatalException());
  EXPECT_EQ(ReadAll(dir.Path() + "AppVersion"), "1.0\r\n");
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"AppVersion", "a"}));
}

TEST_F(WorkerTest, NothingPendingDoesNothing) {
  dir.Write("a", "A");
  ScriptServer server(Serve({"1|2.0\r\n" + EntryLine("a", "A"), {}}));
  auto u = Checked(server);
  EXPECT_EQ(u->PendingCount, 0);
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(server.Received(), RequestFrame(0, ""));
  EXPECT_EQ(ReadAll(dir.Path() + "AppVersion"), "<missing>");
}

// Connects, checks, then fails every send.
class BreaksAfterCheck : public TcpClient {
 public:
  int sends = 0;

 protected:
  long SysSend(SocketHandle fd, const void* data, size_t n) override {
    if (++sends > 1) {  // the check's frame goes in one send
      errno = EPIPE;
      return -1;
    }
    return TcpClient::SysSend(fd, data, n);
  }
};

TEST_F(WorkerTest, ARequestThatCannotBeSentIsANetworkError) {
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
  auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
  u->Client = std::make_unique<BreaksAfterCheck>();
  ASSERT_TRUE(u->CheckForUpdates());
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 2);
  EXPECT_EQ(u->ErrorText, "网络错误!");
}

// A server that closes the connection a check left open, as a full one does
// with the longest idle, at one of two moments; then serves each connection
// after it with manifest.
ScriptServer::Handler ClosesTheFirstConnection(bool afterTheCheck, std::string first,
                                               FakeRelease then) {
  auto connections = std::make_shared<std::atomic<int>>(0);
  return [=](ScriptConn& conn) {
    if (connections->fetch_add(1) > 0) return Serve(then)(conn);
    uint8_t cmd;
    std::string text;
    if (!conn.ReadRequest(cmd, text)) return;
    conn.Send(CheckReply(0, first));
    if (afterTheCheck) return conn.Close();
    // The first download's request arrives, and nothing answers it.
    if (conn.ReadRequest(cmd, text)) conn.Reset();
  };
}

TEST_F(WorkerTest, AConnectionClosedAfterTheCheckIsMadeAgainAndTheManifestCheckedOnce) {
  dir.Write("a.dll", "old");
  const std::string manifest = "0|1\r\n" + EntryLine("a.dll", "new!");
  for (const bool afterTheCheck : {true, false}) {
    ScriptServer server(ClosesTheFirstConnection(afterTheCheck, manifest,
                                                 {manifest, {{"a.dll", FileReply("new!")}}}));
    auto u = Checked(server);
    ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
    EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "new!");
    EXPECT_EQ(server.Connections(), 2);
    // The request a closed connection took in is answered on the new one.
    const std::string lost = afterTheCheck ? "" : RequestFrame(1, "a.dll");
    EXPECT_EQ(server.Received(),
              RequestFrame(0, "") + lost + RequestFrame(0, "") + RequestFrame(1, "a.dll"));
    dir.Write("a.dll", "old");
  }
}

TEST_F(WorkerTest, AManifestThatChangedOnReconnectingFetchesNothing) {
  dir.Write("a.dll", "old");
  for (const bool afterTheCheck : {true, false}) {
    ScriptServer server(ClosesTheFirstConnection(
        afterTheCheck, "0|1\r\n" + EntryLine("a.dll", "new!"),
        {"0|2\r\n" + EntryLine("a.dll", "newer"), {{"a.dll", FileReply("newer")}}}));
    auto u = Checked(server);
    EXPECT_FALSE(RunFromOtherThread(*u));
    EXPECT_EQ(u->Status, 2);
    EXPECT_EQ(u->ErrorText, "更新清单在检查期间已改变,请重新检查!");
    EXPECT_EQ(u->Failure, FailureKind::Refused);
    EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "old");
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"a.dll"}));
  }
}

// Never in a loop: a connection that fails the first request again ends the
// run with its socket error, as any cut connection does.
TEST_F(WorkerTest, TheConnectionIsMadeAgainOnlyOnce) {
  dir.Write("a.dll", "old");
  const std::string manifest = "0|1\r\n" + EntryLine("a.dll", "new!");
  ScriptServer server([manifest](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    while (conn.ReadRequest(cmd, text)) {
      if (cmd != 0) return conn.Reset();
      conn.Send(CheckReply(0, manifest));
    }
  });
  auto u = Checked(server);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_TRUE(u->FatalException() != nullptr);
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "old");
}

TEST_F(WorkerTest, AnErrorInANotificationEndsTheRunWithTheOldCopy) {
  dir.Write("a", "old a");
  const std::string body(40000, 'n');
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", body), {{"a", FileReply(body)}}}));
  auto u = Checked(server);
  u->OnProgressChanged = [](TQuorvaneUpgrade&) { throw Exception("drawing failed"); };
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 0);
  ASSERT_TRUE(u->FatalException());
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "old a");
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"a"}));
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

// The log of file-system calls of a run that replaces one file and writes
// the version file: each body reaches the disk before its rename, the
// folders are synced before the version file is written, and the version
// file's data before its rename, its folder after.
TEST_F(WorkerTest, SyncsComeBeforeTheRenamesThatNeedThem) {
  dir.Write("a", "old a");
  ScriptServer server(
      Serve({"1|2.0\r\n" + EntryLine("a", "new a") + "\r\n" + EntryLine("sub\\b", "new b"),
             {{"a", FileReply("new a")}, {"sub\\b", FileReply("new b")}}}));
  auto u = Checked(server);
  fs.Log.clear();
  EXPECT_TRUE(RunFromOtherThread(*u));
  const std::string p = dir.Path();
  std::vector<std::string> order;  // only the calls the order is about
  for (const std::string& call : fs.Log)
    if (call.rfind("Sync", 0) == 0 || call.rfind("ReplaceFile", 0) == 0 ||
        call.rfind("CreateFile", 0) == 0 || call.rfind("ForceDirectories", 0) == 0 ||
        call.rfind("Close", 0) == 0)
      order.push_back(call);
  EXPECT_EQ(order, (Events{
                       "CreateFile " + p + "a.@_tmp",
                       "Sync " + p + "a.@_tmp",
                       "Close " + p + "a.@_tmp",
                       "ReplaceFile " + p + "a.@_tmp -> " + p + "a",
                       "ForceDirectories " + p + "sub/",
                       "CreateFile " + p + "sub/b.@_tmp",
                       "Sync " + p + "sub/b.@_tmp",
                       "Close " + p + "sub/b.@_tmp",
                       "ReplaceFile " + p + "sub/b.@_tmp -> " + p + "sub/b",
                       "SyncFolder " + p,
                       "SyncFolder " + p + "sub/",
                       "CreateFile " + p + "AppVersion.@_tmp",
                       "Sync " + p + "AppVersion.@_tmp",
                       "Close " + p + "AppVersion.@_tmp",
                       "ReplaceFile " + p + "AppVersion.@_tmp -> " + p + "AppVersion",
                       "SyncFolder " + p,
                   }));
  // Every file is renamed before its FileFinished: the notification sees it in place.
  EXPECT_EQ(events, (Events{"start 0 a", "progress 1.000000", "finish 0", "start 1 sub\\b",
                            "progress 1.000000", "finish 1"}));
}

// A connection cut at every byte of the second file's reply: each target
// holds its old or its new content, and no temporary file is left.
TEST(WorkerCut, EveryOffsetLeavesOldOrNewContent) {
  const std::string first = "first file, new";
  std::string second(300, '\0');
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>(i * 13);
  const std::string manifest =
      "0|1\r\n" + EntryLine("one", first) + "\r\n" + EntryLine("sub\\two", second);
  const std::string reply = FileReply(second);
  for (size_t cut = 0; cut < reply.size(); ++cut) {
    test::TempDir dir;
    dir.Write("one", "first file, old");
    dir.Write("sub/two", "second, old");
    ScriptServer server([&](ScriptConn& conn) {
      uint8_t cmd;
      std::string text;
      while (conn.ReadRequest(cmd, text)) {
        if (cmd == 0) conn.Send(test::CheckReply(0, manifest));
        if (cmd == 1 && text == "one") conn.Send(FileReply(first));
        if (cmd == 1 && text == "sub\\two") {
          conn.Send(reply.substr(0, cut));
          conn.Close();
          return;
        }
      }
    });
    TQuorvaneUpgrade u("127.0.0.1", server.Port(), dir.Path());
    ASSERT_TRUE(u.CheckForUpdates());
    EXPECT_FALSE(RunFromOtherThread(u)) << cut;
    EXPECT_EQ(u.Status, 0) << cut;
    EXPECT_EQ(ReadAll(dir.Path() + "one"), first) << cut;
    EXPECT_EQ(ReadAll(dir.Path() + "sub/two"), "second, old") << cut;
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"one", "sub/two"})) << cut;
  }
}

// Closing the window during a download: the destructor closes the
// connection, carries out the last notifications and waits for the worker.
TEST(WorkerDestroy, DestroyingDuringABodyEndsTheRunAndKeepsTheOldCopy) {
  test::TempDir dir;
  dir.Write("big", "old big");
  const std::string body(200000, 'b');
  ScriptServer server([&](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    conn.ReadRequest(cmd, text);
    conn.Send(test::CheckReply(0, "0|1\r\n" + EntryLine("big", body)));
    conn.ReadRequest(cmd, text);
    // Two whole pieces of the body, then silence.
    conn.Send(FileReply(body).substr(0, 5 + 2 * ChunkHasher::kChunkSize));
    conn.WaitForClose();
  });
  auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
  u->ReadTimeout = 0;
  ASSERT_TRUE(u->CheckForUpdates());
  int progress = 0;
  u->OnProgressChanged = [&](TQuorvaneUpgrade&) { ++progress; };
  u->Resume();
  MainThread::WaitWhileServing([&] { return progress > 0; });
  u.reset();
  EXPECT_EQ(ReadAll(dir.Path() + "big"), "old big");
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"big"}));
}

}  // namespace
}  // namespace qv
