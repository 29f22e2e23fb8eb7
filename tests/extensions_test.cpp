// The extensions a folder may use: the probe, downloads by ranges, resuming
// from what a cut download left, and sizes past 2 GiB.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "common/wire.h"
#include "platform/errors.h"
#include "support/file_owner.h"
#include "support/release.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::BE32;
using test::EntryLine;
using test::FailureReply;
using test::FileReply;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptConn;
using test::ScriptServer;

// How a scripted server answers the extensions request.
enum class Probe { Ranges, Refuse, Close, Silent, AsGetFile, Unknown };

// What one scripted server holds and how it behaves. Serve keeps a reference to it, so a Script
// has to outlive the server that uses it.
struct Script {
  Script(std::string m, std::map<std::string, std::string> f, Probe p = Probe::Ranges,
         std::string later = {})
      : manifest(std::move(m)), files(std::move(f)), probe(p), laterManifest(std::move(later)) {}

  std::string manifest;
  std::map<std::string, std::string> files;
  Probe probe = Probe::Ranges;
  /// From the second connection on, the check sends this manifest instead.
  std::string laterManifest;
  /// Body bytes a ranges reply sends before the connection is cut; -1 sends all.
  int64_t cutAfter = -1;
};

// The head always announces the full count of bytes, even when the body is then cut, so the client
// can tell that the reply is short. A cutAfter of 0 sends the head alone. The ranges must start
// within the body, or substr throws.
std::string RangesReply(const std::string& body, const std::vector<wire::ByteRange>& ranges,
                        int64_t cutAfter) {
  std::string bytes;
  for (const wire::ByteRange& r : ranges) bytes += body.substr(r.offset, r.length);
  std::string reply = wire::RangesReplyHead(body.size(), bytes.size());
  return reply + (cutAfter < 0 ? bytes : bytes.substr(0, static_cast<size_t>(cutAfter)));
}

// Answers as script says; every connection after the first is counted.
ScriptServer::Handler Serve(const Script& script, std::atomic<int>& connections) {
  // Both captures are references: the tests declare the script before the server, and the counter
  // is a member of the fixture.
  return [&script, &connections](ScriptConn& conn) {
    // The increment yields the old value, so the first connection sees 0 and is not later. The
    // counter runs on across servers within one test, which matters only for a script with a
    // laterManifest.
    const bool later = connections++ > 0;
    uint8_t cmd;
    std::string text;
    while (conn.ReadRequest(cmd, text)) {
      if (cmd == cmdCheck) {
        // An empty laterManifest means that the manifest stays the same on every connection.
        const bool changed = later && !script.laterManifest.empty();
        conn.Send(test::CheckReply(0, changed ? script.laterManifest : script.manifest));
      } else if (cmd == cmdExtensions) {
        switch (script.probe) {
          case Probe::Ranges:
            conn.Send(wire::ExtensionsReplyBytes({wire::kRangeExtension}));
            break;
          case Probe::Unknown:
            conn.Send(wire::ExtensionsReplyBytes({"something-else"}));
            break;
          case Probe::Refuse:
            conn.Send(FailureReply(2, "unknown command"));
            break;
          case Probe::AsGetFile:
            // A well-formed reply, but to another kind of request: the client cannot take it as a
            // list of extensions and has to start over on a new connection.
            conn.Send(FileReply("a body of some file"));
            break;
          case Probe::Close:
            return;
          case Probe::Silent:
            // Keeps the connection open without a word until the client gives up, so that its read
            // timeout is what ends the probe.
            conn.WaitForClose();
            return;
        }
      } else if (cmd == cmdGetRanges) {
        const auto request = wire::ParseRangesRequest(text);
        const auto it =
            request ? script.files.find(std::string(request->name)) : script.files.end();
        if (it == script.files.end()) {
          conn.Send(FailureReply(2, "no such file"));
          continue;
        }
        conn.Send(RangesReply(it->second, request->ranges, script.cutAfter));
        // Leaving the handler after a cut reply ends the conversation in the middle of the body;
        // reading on would let the client wait for the rest.
        if (script.cutAfter >= 0) return;
      } else if (cmd == cmdGetFile) {
        const auto it = script.files.find(text);
        conn.Send(it != script.files.end() ? FileReply(it->second)
                                           : FailureReply(2, "no such file"));
      }
    }
  };
}

std::string RangesFrame(uint64_t offset, uint64_t length, const std::string& name) {
  return RequestFrame(cmdGetRanges, wire::RangesRequestText({{offset, length}}, name));
}

// A body of n bytes that differs at every offset a test cares about.
std::string Body(size_t n) {
  std::string s(n, '\0');
  // Neighbouring bytes always differ, because each step moves 7 or 8 letters on. The term i / 251
  // shifts the pattern every 251 bytes, so it does not simply repeat every 26. Offsets 0, 1 and 2
  // give a, h and o, and offset 251 gives q.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Shared by the tests below: a folder without a key file, so no signature is asked for, and an
// upgrader that uses extensions unless the test passes something else. Passing nullopt leaves the
// choice unset, and false turns extensions off.
class ExtensionsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQuorvaneUpgrade> Upgrader(const ScriptServer& server,
                                             std::optional<bool> delta = true) {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 5;
    u->DeltaUpdates = delta;
    return u;
  }
  // Where a download that was cut leaves its bytes: beside the target, under the same name with
  // kPartSuffix added.
  std::string Part(const std::string& name) const { return dir.Path() + name + kPartSuffix; }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

  test::TempDir dir;
  std::atomic<int> connections{0};
};

// reconnects says whether the probe costs the first connection. A refusal or a list of other
// extensions leaves it usable; a close, silence or a reply of the wrong kind does not.
struct ProbeCase {
  const char* label;
  Probe probe;
  bool reconnects;
};
// googletest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct, so it must stay in the namespace of ProbeCase.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.label; }

class ProbeTest : public ExtensionsTest, public ::testing::WithParamInterface<ProbeCase> {};

// Whatever the server makes of the request, the run downloads every file
// with the commands it has always used.
TEST_P(ProbeTest, AServerThatSpeaksNoExtensionGetsTodaysRequests) {
  const ProbeCase& c = GetParam();
  const std::string a = Body(40000);
  Script script{"0|1\r\n" + EntryLine("a.dll", a) + "\r\n" + EntryLine("sub\\b.dat", "b"),
                {{"a.dll", a}, {"sub\\b.dat", "b"}},
                c.probe};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  u->ReadTimeout = 1;  // a silent server costs a second, not ten
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_FALSE(u->ServerSpeaksRanges());
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), a);
  EXPECT_EQ(ReadAll(dir.Path() + "sub/b.dat"), "b");
  const std::string check = RequestFrame(cmdCheck, "");
  // On a new connection the check is sent again before any file is asked for, and the probe is not
  // repeated. The files then come by plain requests on that connection.
  EXPECT_EQ(server.Received(), check + RequestFrame(cmdExtensions, "") +
                                   (c.reconnects ? check : "") + RequestFrame(cmdGetFile, "a.dll") +
                                   RequestFrame(cmdGetFile, "sub\\b.dat"));
  EXPECT_EQ(connections, c.reconnects ? 2 : 1);
}

// The labels become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeTest,
                         ::testing::Values(ProbeCase{"Refuses", Probe::Refuse, false},
                                           ProbeCase{"ListsOthers", Probe::Unknown, false},
                                           ProbeCase{"Closes", Probe::Close, true},
                                           ProbeCase{"StaysSilent", Probe::Silent, true},
                                           ProbeCase{"AnswersAsGetFile", Probe::AsGetFile, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ExtensionsTest, AnOrdinaryFolderSendsExactlyTodaysBytes) {
  Script script{"0|1\r\n" + EntryLine("a.dll", "A"), {{"a.dll", "A"}}};
  // An unset choice and an explicit false must both behave as if extensions did not exist.
  for (const std::optional<bool> delta : {std::optional<bool>(), std::optional<bool>(false)}) {
    // The first pass installs a.dll, and without removing it the second pass would have nothing to
    // download. On the first pass there is nothing to remove, which is not an error.
    std::filesystem::remove(dir.Path() + "a.dll");
    ScriptServer server(Serve(script, connections));
    auto u = Upgrader(server, delta);
    ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
    EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "A");
    // Spelled out byte by byte so that a change in the framing shows. The length counts the
    // command byte: 1 for the bare check, 6 for one byte and the five of a.dll. The command and
    // the name are separate literals because \x01a would be read as one escape.
    EXPECT_EQ(server.Received(), BE32(1) + '\0' + BE32(6) + "\x01" + "a.dll");
  }
}

TEST_F(ExtensionsTest, NothingPendingAsksForNothing) {
  // The local copy is already the listed one, so the check ends without even the extensions
  // request.
  dir.Write("a.dll", "A");
  Script script{"0|1\r\n" + EntryLine("a.dll", "A"), {{"a.dll", "A"}}};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_EQ(server.Received(), RequestFrame(cmdCheck, ""));
}

TEST_F(ExtensionsTest, AManifestThatChangedOnReconnectingFailsTheCheck) {
  // Closing on the probe forces a second connection, and that one sends another manifest. The list
  // already worked out would belong to a release the server no longer offers, so the check fails
  // instead of mixing the two.
  Script script{"0|1\r\n" + EntryLine("a.dll", "A"),
                {{"a.dll", "A"}},
                Probe::Close,
                "0|2\r\n" + EntryLine("a.dll", "B")};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  EXPECT_FALSE(u->CheckForUpdates());
  EXPECT_EQ(u->ErrorText, "更新清单在检查期间已改变,请重新检查!");
  EXPECT_EQ(u->Failure, FailureKind::Refused);
}

TEST_F(ExtensionsTest, AServerThatSpeaksRangesGetsEveryFileByRanges) {
  const std::string a = Body(70000);
  // The second entry is an empty file. It still gets its own request, for zero bytes at offset 0,
  // and must exist afterwards.
  Script script{"0|1\r\n" + EntryLine("a.dll", a) + "\r\n" + EntryLine("e", ""),
                {{"a.dll", a}, {"e", ""}}};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_TRUE(u->ServerSpeaksRanges());
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), a);
  EXPECT_EQ(ReadAll(dir.Path() + "e"), "");
  EXPECT_EQ(server.Received(), RequestFrame(cmdCheck, "") + RequestFrame(cmdExtensions, "") +
                                   RangesFrame(0, a.size(), "a.dll") + RangesFrame(0, 0, "e"));
  // Counts bytes of file content and not the reply heads: 70000 from a.dll and none from the empty
  // file.
  EXPECT_EQ(u->BytesReceived, a.size());
  EXPECT_FALSE(Exists(Part("a.dll")));
}

struct ResumeCase {
  const char* label;
  std::string part;  // what an earlier run left
  uint64_t asked;    // the offset of the first request
  bool fallsBack;    // a second request for the whole file follows
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.label; }

// At 50000 bytes the last offset is 49999, which the cases below use for the edges of a resume.
const std::string kNew = Body(50000);

class ResumeTest : public ExtensionsTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, OnlyTheRestIsAskedForAndTheWholeIsChecked) {
  const ResumeCase& c = GetParam();
  // An old copy makes a.dll pending, so the part beside it comes into play.
  dir.Write("a.dll", "old copy");
  dir.Write("a.dll" + std::string(kPartSuffix), c.part);
  Script script{"0|1\r\n" + EntryLine("a.dll", kNew), {{"a.dll", kNew}}};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), kNew);
  // The first request starts where the part ends. For WrongBytes that is offset 30000 and a length
  // of 20000; the digest of the whole then fails and all 50000 bytes are asked for from offset 0.
  std::string expected = RequestFrame(cmdCheck, "") + RequestFrame(cmdExtensions, "") +
                         RangesFrame(c.asked, kNew.size() - c.asked, "a.dll");
  if (c.fallsBack) expected += RangesFrame(0, kNew.size(), "a.dll");
  EXPECT_EQ(server.Received(), expected);
  // WrongBytes receives 20000 + 50000 = 70000 bytes. OneByte receives 49999, and All receives
  // none.
  EXPECT_EQ(u->BytesReceived, kNew.size() - c.asked + (c.fallsBack ? kNew.size() : 0));
  // A part that proved good supplied its bytes; one that did not, none.
  EXPECT_EQ(u->BytesReused, c.fallsBack ? 0 : c.asked);
  EXPECT_FALSE(Exists(Part("a.dll")));
  EXPECT_FALSE(Exists(dir.Path() + "a.dll" + kTempSuffix));
}

// Changes one bit of one byte, so the length stays and only the digest can tell.
std::string Flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 1);
  return s;
}

// A complete part is still followed by a request, for zero bytes at offset 50000. A part longer
// than the listed file cannot be its beginning, so it is not used and the request starts at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeTest,
    ::testing::Values(ResumeCase{"Empty", "", 0, false},
                      ResumeCase{"OneByte", kNew.substr(0, 1), 1, false},
                      ResumeCase{"AllButOne", kNew.substr(0, kNew.size() - 1), kNew.size() - 1,
                                 false},
                      ResumeCase{"All", kNew, kNew.size(), false},
                      ResumeCase{"LongerThanTheFile", kNew + "x", 0, false},
                      ResumeCase{"WrongBytes", Flipped(kNew.substr(0, 30000), 17), 30000, true},
                      ResumeCase{"AllButWrong", Flipped(kNew, 49999), kNew.size(), true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ExtensionsTest, AFileThatFailsWholeAfterAFallbackIsRefusedOnce) {
  dir.Write("a.dll", "old copy");
  // These 100 bytes are good, and the server's change lies at offset 200, so both the resumed file
  // and the whole one come out wrong.
  dir.Write("a.dll" + std::string(kPartSuffix), kNew.substr(0, 100));
  // The server's bytes are not the listed ones.
  Script script{"0|1\r\n" + EntryLine("a.dll", kNew), {{"a.dll", Flipped(kNew, 200)}}};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Failure, FailureKind::Rejected);
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "old copy");
  // One resume and one whole download, then no more: a second failure is final and does not start
  // another round.
  EXPECT_EQ(server.Received(), RequestFrame(cmdCheck, "") + RequestFrame(cmdExtensions, "") +
                                   RangesFrame(100, kNew.size() - 100, "a.dll") +
                                   RangesFrame(0, kNew.size(), "a.dll"));
  // The part must go as well, or the next run would resume from bytes that were just refused.
  EXPECT_FALSE(Exists(Part("a.dll")));
}

// A connection cut anywhere in the reply: the old copy stays, whole pieces
// that arrived stay in the part file, and the next run asks only for the rest.
TEST_F(ExtensionsTest, ACutBodyIsKeptAndTheNextRunAsksOnlyForTheRest) {
  // The cuts take in the head alone, a few bytes, the places just below, at and just above 16384,
  // and all but the last byte.
  for (const int64_t cut : {0, 1, 16, 100, 16383, 16384, 16385, 40000, 49999}) {
    // The previous pass ended with the new file in place, so the old copy is written again to make
    // a.dll pending.
    dir.Write("a.dll", "old copy");
    Script script{"0|1\r\n" + EntryLine("a.dll", kNew), {{"a.dll", kNew}}};
    script.cutAfter = cut;
    {
      // The inner block ends this server and upgrader before the part file is read and before the
      // script is changed for the second run.
      ScriptServer server(Serve(script, connections));
      auto u = Upgrader(server);
      ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
      EXPECT_FALSE(RunFromOtherThread(*u)) << cut;
      // A broken connection surfaces as a fatal exception.
      EXPECT_TRUE(u->FatalException()) << cut;
    }
    EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "old copy") << cut;
    EXPECT_FALSE(Exists(dir.Path() + "a.dll" + kTempSuffix)) << cut;
    const std::string part = ReadAll(Part("a.dll"));
    // How much of the cut body is kept is left open. It may not exceed what was sent, and it must
    // be a true beginning of the file.
    ASSERT_LE(part.size(), static_cast<size_t>(cut)) << cut;
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of up to 50000
    // bytes.
    EXPECT_TRUE(part == kNew.substr(0, part.size())) << cut;

    // The handler reads the script through a reference, so the new server built below sees the
    // value set here and sends whole bodies.
    script.cutAfter = -1;
    ScriptServer server(Serve(script, connections));
    auto u = Upgrader(server);
    ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
    EXPECT_TRUE(ReadAll(dir.Path() + "a.dll") == kNew) << cut;
    EXPECT_EQ(u->BytesReceived, kNew.size() - part.size()) << cut;
    EXPECT_FALSE(Exists(Part("a.dll"))) << cut;
  }
}

TEST_F(ExtensionsTest, AnOrdinaryRunRemovesAPartLeftBeside) {
  dir.Write("a.dll" + std::string(kPartSuffix), "stale");
  Script script{"0|1\r\n" + EntryLine("a.dll", "A"), {{"a.dll", "A"}}};
  ScriptServer server(Serve(script, connections));
  // With the choice unset the part cannot be resumed; the file is fetched whole and the stale part
  // is cleared away.
  auto u = Upgrader(server, std::nullopt);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "A");
  EXPECT_FALSE(Exists(Part("a.dll")));
}

TEST_F(ExtensionsTest, ARangesReplyForOtherBytesIsRefusedUnread) {
  // The server's file is 4 bytes longer than the listed 50000. The reply head states 50004, which
  // is enough to refuse it before a byte of the body is counted.
  Script script{"0|1\r\n" + EntryLine("a.dll", kNew), {{"a.dll", kNew + "more"}}};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Failure, FailureKind::Rejected);
  EXPECT_EQ(u->BytesReceived, 0u);
  EXPECT_FALSE(Exists(dir.Path() + "a.dll"));
}

// What an earlier run may have left at the part path, or what may have been
// planted there: only a file of ours with no other name is resumed; release
// bytes never reach a file outside the folder.
enum class AtPart { HardLinkOutside, SymlinkOutside, OtherOwner, EmptyFolder, FullFolder };

// succeeds is true where whatever stands at the part path can be cleared away and the file fetched
// whole.
struct PartCase {
  const char* label;
  AtPart at;
  bool succeeds;
};
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.label; }

class PartPathTest : public ExtensionsTest, public ::testing::WithParamInterface<PartCase> {
 protected:
  // A second folder outside the one being updated, for the file that the links point to.
  test::TempDir elsewhere;
};

TEST_P(PartPathTest, OnlyAFileOfOursAloneIsResumed) {
  const PartCase& c = GetParam();
  const std::string part = Part("a.dll");
  // A true prefix of the file: a resume would be accepted by the digest.
  const std::string outside = elsewhere.Write("outside", kNew.substr(0, 100));
  dir.Write("a.dll", "old copy");
  switch (c.at) {
    case AtPart::HardLinkOutside:
      std::filesystem::create_hard_link(test::FsPath(outside), test::FsPath(part));
      break;
    case AtPart::SymlinkOutside:
      // Writing through this link would change the file outside, which the check after the run
      // would notice.
      std::filesystem::create_symlink(test::FsPath(outside), test::FsPath(part));
      break;
    case AtPart::OtherOwner:
      dir.Write("a.dll" + std::string(kPartSuffix), kNew.substr(0, 100));
      // Giving a file away needs a right that the account running the tests may not have; the case
      // is then skipped and not failed.
      if (!test::GiveToAnotherOwner(part)) GTEST_SKIP() << "needs the right to give a file away";
      break;
    case AtPart::EmptyFolder:
      // An empty folder in the way can be removed, so the download goes on.
      std::filesystem::create_directory(part);
      break;
    case AtPart::FullFolder:
      // A folder with something in it is not deleted, so this is the one case in which the run
      // fails.
      dir.Write("a.dll" + std::string(kPartSuffix) + "/x", "x");
      break;
  }
  Script script{"0|1\r\n" + EntryLine("a.dll", kNew), {{"a.dll", kNew}}};
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_EQ(RunFromOtherThread(*u), c.succeeds) << u->ErrorText;
  // Holds in each case: whatever was linked, the outside file keeps its 100 bytes.
  EXPECT_EQ(ReadAll(outside), kNew.substr(0, 100));
  if (c.succeeds) {
    EXPECT_TRUE(ReadAll(dir.Path() + "a.dll") == kNew);
    // A request from offset 0 proves that the part was not resumed. A resume would have asked from
    // offset 100.
    EXPECT_EQ(server.Received(), RequestFrame(cmdCheck, "") + RequestFrame(cmdExtensions, "") +
                                     RangesFrame(0, kNew.size(), "a.dll"));
    EXPECT_FALSE(Exists(part));
  } else {
    EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "old copy");
    // The failure names the part path and counts as a local write problem, and both the old copy
    // and the folder's content survive it.
    EXPECT_EQ(u->ErrorText, "文件" + part + "已被一个非空文件夹占用,无法下载!");
    EXPECT_EQ(u->Failure, FailureKind::LocalWrite);
    EXPECT_EQ(ReadAll(part + "/x"), "x");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PartPathTest,
                         ::testing::Values(PartCase{"HardLinkOutside", AtPart::HardLinkOutside,
                                                    true},
                                           PartCase{"SymlinkOutside", AtPart::SymlinkOutside, true},
                                           PartCase{"OtherOwner", AtPart::OtherOwner, true},
                                           PartCase{"EmptyFolder", AtPart::EmptyFolder, true},
                                           PartCase{"FullFolder", AtPart::FullFolder, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// 3221225472 is 3 GiB, more than a signed 32-bit size can hold. No body is ever sent for this
// entry, so its digest is never compared.
const std::string kLargeLine = "big.bin|3221225472|0123456789abcdef0123456789abcdef|32\r\n";

TEST_F(ExtensionsTest, SizesPastTwoGiBReadOnlyWhereExtensionsAreUsed) {
  Script script{"0|1\r\n" + kLargeLine, {}, Probe::Refuse};
  {
    ScriptServer server(Serve(script, connections));
    auto u = Upgrader(server, std::nullopt);
    // With extensions unset the size does not convert, and the error leaves CheckForUpdates as an
    // exception, not as a false result.
    EXPECT_THROW(u->CheckForUpdates(), EConvertError);
  }
  ScriptServer server(Serve(script, connections));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  ASSERT_EQ(u->PendingFiles.size(), 1u);
  EXPECT_EQ(u->PendingFiles[0].Object->FileSize, 3221225472LL);
  // Without ranges such a file cannot be asked for at all.
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "big.bin超过2 GiB,服务器不支持范围请求!");
  // The run stops before asking for the file: neither a plain nor a ranges request reaches the
  // server.
  EXPECT_EQ(server.Received(), RequestFrame(cmdCheck, "") + RequestFrame(cmdExtensions, ""));
}

}  // namespace
}  // namespace qv
