// The update run against a scripted loopback server.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/main_thread.h"
#include "platform/text_encoding.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "support/worker_fixture.h"
#include "upgrade/digest/chunk_hasher.h"

namespace qv {
namespace {

using namespace worker_fixture;

using Events = std::vector<std::string>;

// Takes updates from check to last notification and compares what they leave behind: the files in
// the folder, the notifications in order and the exact bytes the server received. In the usual
// test Checked does the check, RunFromOtherThread carries out the run, and the assertions then
// read the updater. Faults come in through fs.FailIf, a hand-written server handler or a replaced
// client, and must be set before the step they are to hit. Status tells the endings apart: 1 is
// success, 2 a failure with its ErrorText, and 0 a run that an exception ended.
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

// A refusal ends the run at that file and undoes nothing: a keeps its new content, b its old, and
// c is never asked for. The refused file has a start event but no finish, and the server's own
// text becomes ErrorText.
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
  // Seeded so that the last check can tell an ErrorText set to empty from one never touched.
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
  // The empty file has no piece and so no progress event. The body of exact ends with its first
  // piece, so one event covers both the move and the end. For over, the last byte adds only one
  // part in over.size(), and the end is announced however small that is.
  EXPECT_EQ(events, (Events{"start 0 empty", "finish 0", "start 1 exact", "progress 1.000000",
                            "finish 1", "start 2 over",
                            Format("progress %.6f", static_cast<double>(exact.size()) /
                                                        static_cast<double>(over.size())),
                            "progress 1.000000", "finish 2"}));
  EXPECT_EQ(ReadAll(dir.Path() + "empty"), "");
  EXPECT_EQ(ReadAll(dir.Path() + "over"), over);
}

// Files left by an earlier run sit beside their target under the suffixes .@_tmp and .@_swp, and a
// run that updates the target clears both. The manifest and the requests name files with
// backslashes, while on disk the same names are folders under dir.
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

// The notification and the request both come before the temporary file is created: the start event
// is there and the server has the request for a, yet no finish follows. The failure also stops the
// run, so b is never requested although its reply is ready.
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

// A name in the clients' code page joined with the program's own UTF-8 text
// must not turn the whole text into one code page reading.
TEST_F(WorkerTest, AFailureTextShowsACodePageNameAsItsFileIsNamed) {
  const std::string name = "\xB2\xE2\xCA\xD4.txt";  // 测试.txt in code page 936
  fs.FailIf = [](const std::string& op, const std::string&) { return op == "CreateFile"; };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine(name, "new"), {{name, FileReply("new")}}}));
  auto u = Checked(server);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_TRUE(IsValidUtf8(u->ErrorText)) << u->ErrorText;
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + NameAsUtf8(name) + "创建失败!");
  // The request carries the name in the very bytes the manifest gave; only ErrorText has it
  // converted to UTF-8.
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(1, name));
}

// Every ReplaceFile fails here, so moving the old copy aside cannot help either. The body has
// arrived by then, hence the full progress, but finish is withheld because the file never took its
// name. The temporary file must be gone as well.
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
  // The count sits behind the && and so rises only for ReplaceFile: the first one fails, and the
  // later ones go through.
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
  // The whole reply as sent, leading byte and size field included, so that a case can lie about
  // the size as well as the content.
  std::string reply;
};

void PrintTo(const BadBodyCase& c, std::ostream* os) { *os << c.name; }

class BadBodyTest : public WorkerTest, public ::testing::WithParamInterface<BadBodyCase> {};

// The old copy stays, the temporary file goes, and the run stops before b. All cases end in the
// same text, whether size or content was wrong.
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

// The manifest promises the five bytes of "new a". "NEW A" has the same length, so only the digest
// can tell it apart; the next two have six and three bytes; the last announces a size of -1 and
// sends no body.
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
    // A fresh folder for each mode: with a already in place from the first round, nothing would be
    // pending in the second and no version file would be written.
    test::TempDir folder;
    ScriptServer server(
        Serve({std::string(mode) + "|2.0\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
    TQuorvaneUpgrade u("127.0.0.1", server.Port(), folder.Path());
    ASSERT_TRUE(u.CheckForUpdates());
    EXPECT_TRUE(RunFromOtherThread(u));
    EXPECT_EQ(ReadAll(folder.Path() + "AppVersion"), mode[0] == '1' ? "2.0\r\n" : "<missing>");
  }
}

// The version file comes last, when a is already in place, so a failure there does not take the
// success back: Status stays 1, and the error is kept in FatalException. The rename of a does not
// match the filter.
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

// The local a already matches the manifest, so the run sends nothing beyond the check. Even in
// mode 1 no version file is written when no file was pending.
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
  // Counts over the life of the object and is never reset, so after the first send every later one
  // through this client fails, a repeated check included.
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
  // Put in before the check, so that the check's frame is the one send that gets through.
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
  // The handler copies what it captures, and an atomic cannot be copied. Behind a shared_ptr every
  // copy of the handler counts the same connections, and the counter outlives this function.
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
    // With the close after the check the server sees check, check, download; with the reset after
    // the request it sees check, download, check, download.
    EXPECT_EQ(server.Received(),
              RequestFrame(0, "") + lost + RequestFrame(0, "") + RequestFrame(1, "a.dll"));
    // Puts the old copy back, or the second round would find nothing to update.
    dir.Write("a.dll", "old");
  }
}

// The pending files were chosen from the first manifest, so a different one after reconnecting
// makes the run refuse instead of mixing two releases. The old copy stays in both rounds, which is
// why the loop need not write it again.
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
      // Checks are answered on every connection and anything else is met with a reset. The run
      // goes through check, reset, check, reset, and the count of 2 shows that no third connection
      // was tried.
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

// The error thrown in the callback reaches the run, which drops the temporary file and ends with
// Status 0: it is kept as an exception, not turned into a failure with Status 2.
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
  // Drops the calls made during the check, so that the log holds the run alone.
  fs.Log.clear();
  EXPECT_TRUE(RunFromOtherThread(*u));
  const std::string p = dir.Path();
  std::vector<std::string> order;  // only the calls the order is about
  for (const std::string& call : fs.Log)
    if (call.rfind("Sync", 0) == 0 || call.rfind("ReplaceFile", 0) == 0 ||
        call.rfind("CreateFile", 0) == 0 || call.rfind("ForceDirectories", 0) == 0 ||
        call.rfind("Close", 0) == 0)
      order.push_back(call);
  // The order matters if the power fails: a rename that reached the disk before its data could
  // leave an empty or partial target, and a version file written before the folder syncs could
  // claim files whose renames were lost. The root is synced twice, first for a and then for
  // AppVersion itself.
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
  // Since 13 is odd, the low byte runs through all 256 values before it repeats, so the body holds
  // zero bytes and line ends too.
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>(i * 13);
  const std::string manifest =
      "0|1\r\n" + EntryLine("one", first) + "\r\n" + EntryLine("sub\\two", second);
  const std::string reply = FileReply(second);
  // The header takes 5 bytes and the body 300, so the cuts run from 0, where nothing is sent, to
  // 304, where only the last byte is missing. The whole reply is never sent, so every round must
  // fail. Each round needs its own folder because it replaces one.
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
    // Holds the connection open until the client closes it, so that the server does not end the
    // run by a cut.
    conn.WaitForClose();
  });
  auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
  u->ReadTimeout = 0;
  ASSERT_TRUE(u->CheckForUpdates());
  int progress = 0;
  u->OnProgressChanged = [&](TQuorvaneUpgrade&) { ++progress; };
  u->Resume();
  MainThread::WaitWhileServing([&] { return progress > 0; });
  // Destroyed here by hand: progress is declared after u and would go first at the end of the
  // scope, while the callback still refers to it.
  u.reset();
  EXPECT_EQ(ReadAll(dir.Path() + "big"), "old big");
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"big"}));
}

}  // namespace
}  // namespace qv
