// Block deltas against a scripted server: what is asked for, what is done
// when the index lies or is refused, and what the window is told.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <utility>

#include "common/wire.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::EntryLine;
using test::FailureReply;
using test::IndexReply;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptConn;
using test::ScriptServer;

using test::Noise;

enum class IndexAnswer { Honest, OfOtherBytes, Refused, WrongSize };

struct DeltaServer {
  std::string name = "big.bin";
  std::string body;
  /// What the ranges replies carry; body unless a test makes it lie.
  std::string served;
  IndexAnswer index = IndexAnswer::Honest;
  /// What an index of other bytes describes, as long as body.
  std::string lie;
  uint32_t blockSize = 2048;
  /// Refuses every ranges request with this text, when set.
  std::string refuseRanges;
  /// Called once the first ranges reply is half sent; the connection is then cut.
  std::function<void()> cutInRanges;
  /// Called at each ranges request, before its reply goes out.
  std::function<void()> beforeRanges;
  /// Called before the index is sent.
  std::function<void()> beforeIndex;

  std::string Manifest() const { return "0|2\r\n" + EntryLine(name, body); }

  std::string Index() const {
    switch (index) {
      case IndexAnswer::Honest:
        return IndexReply(body, blockSize);
      case IndexAnswer::OfOtherBytes:
        return IndexReply(lie, blockSize);
      case IndexAnswer::WrongSize:
        return IndexReply(body + "x", blockSize);
      case IndexAnswer::Refused:
        break;
    }
    return FailureReply(2, "no block index for this file");
  }

  // False once the connection is to be cut.
  bool Ranges(ScriptConn& conn, const std::string& text) const {
    if (!refuseRanges.empty()) {
      conn.Send(FailureReply(2, refuseRanges));
      return true;
    }
    if (beforeRanges) beforeRanges();
    const auto request = wire::ParseRangesRequest(text);
    std::string bytes;
    for (const wire::ByteRange& r : request->ranges) bytes += served.substr(r.offset, r.length);
    const std::string reply = wire::RangesReplyHead(body.size(), bytes.size()) + bytes;
    if (!cutInRanges) {
      conn.Send(reply);
      return true;
    }
    conn.Send(reply.substr(0, reply.size() / 2));
    cutInRanges();
    return false;
  }

  ScriptServer::Handler Handler() const {
    return [this](ScriptConn& conn) {
      uint8_t cmd;
      std::string text;
      while (conn.ReadRequest(cmd, text)) {
        if (cmd == cmdCheck) conn.Send(test::CheckReply(0, Manifest()));
        if (cmd == cmdExtensions)
          conn.Send(wire::ExtensionsReplyBytes({wire::kRangeExtension, wire::kBlockExtension}));
        if (cmd == cmdBlockIndex) {
          if (beforeIndex) beforeIndex();
          conn.Send(Index());
        }
        if (cmd == cmdGetRanges && !Ranges(conn, text)) return;
        if (cmd == cmdGetFile) conn.Send(FailureReply(2, "a delta client never asks this"));
      }
    };
  }
};

std::string RangesFrame(const std::vector<wire::ByteRange>& ranges, const std::string& name) {
  return RequestFrame(cmdGetRanges, wire::RangesRequestText(ranges, name));
}

class DeltaDownloadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQuorvaneUpgrade> Checked(const ScriptServer& server) {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 10;
    u->DeltaUpdates = true;
    EXPECT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    // The probe goes out only while something is pending.
    EXPECT_EQ(u->ServerSpeaksBlocks(), u->PendingCount > 0);
    return u;
  }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir.Path() + name, std::ios::binary) << content;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir.Path() + name); }
  // Serves s to a folder holding old; the updater has checked.
  std::unique_ptr<TQuorvaneUpgrade> Start(DeltaServer& s, const std::string& old) {
    if (s.served.empty()) s.served = s.body;
    Write(s.name, old);
    server = std::make_unique<ScriptServer>(s.Handler());
    return Checked(*server);
  }
  void ExpectBuilt(TQuorvaneUpgrade& u, const DeltaServer& s) {
    EXPECT_TRUE(RunFromOtherThread(u)) << u.ErrorText;
    EXPECT_TRUE(ReadAll(dir.Path() + s.name) == s.body);
    EXPECT_FALSE(Exists(s.name + kTempSuffix));
  }
  // The requests after the check and the probe.
  std::string RequestsAfterProbe() const {
    const std::string all = server->Received();
    const std::string probe = RequestFrame(cmdExtensions, "");
    const size_t at = all.find(probe);
    return at == std::string::npos ? all : all.substr(at + probe.size());
  }

  test::TempDir dir;
  std::unique_ptr<ScriptServer> server;
};

// The old copy with one block's worth changed in the middle: only that block
// crosses the wire, in one request, and the rest comes from the copy.
TEST_F(DeltaDownloadTest, OnlyTheChangedBlockIsAskedForInOneRequest) {
  DeltaServer s;
  const std::string old = Noise(256 << 10, 1);
  s.body = old;
  for (size_t i = 10000; i < 10100; ++i) s.body[i] = static_cast<char>(~s.body[i]);
  auto u = Start(s, old);
  ExpectBuilt(*u, s);
  EXPECT_EQ(RequestsAfterProbe(),
            RequestFrame(cmdBlockIndex, s.name) + RangesFrame({{8192, 2048}}, s.name));
  const size_t indexBytes = s.Index().size() - 5;
  EXPECT_EQ(u->BytesReceived, indexBytes + 2048);
  EXPECT_EQ(u->BytesReused, s.body.size() - 2048);
}

struct FallbackCase {
  const char* label;
  IndexAnswer index;
  bool servedLies;  // the ranges replies carry other bytes too
  bool succeeds;
  bool lieInPart = false;  // the index lies only about the blocks the copy holds
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.label; }

class DeltaFallbackTest : public DeltaDownloadTest,
                          public ::testing::WithParamInterface<FallbackCase> {};

// An index that cannot be used costs nothing more than the plain download;
// one that lies costs one whole download more, and never a second.
TEST_P(DeltaFallbackTest, TheWholeFileComesAtMostOnceMore) {
  const FallbackCase& c = GetParam();
  DeltaServer s;
  s.index = c.index;
  const std::string old = Noise(128 << 10, 2);
  s.body = old.substr(0, 64 << 10) + Noise(64 << 10, 3);
  s.lie = old;  // every block is found, and the result is the old copy
  if (c.lieInPart) {
    s.body = Noise(64 << 10, 11) + s.body.substr(64 << 10);
    s.lie = old.substr(0, 64 << 10) + Noise(64 << 10, 12);
  }
  s.served = c.servedLies ? old : s.body;
  auto u = Start(s, old);
  EXPECT_EQ(RunFromOtherThread(*u), c.succeeds) << u->ErrorText;
  const std::string whole = RangesFrame({{0, s.body.size()}}, s.name);
  const std::string missing = c.lieInPart ? RangesFrame({{64 << 10, 64 << 10}}, s.name) : "";
  EXPECT_EQ(RequestsAfterProbe(), RequestFrame(cmdBlockIndex, s.name) + missing + whole);
  if (c.succeeds) {
    EXPECT_TRUE(ReadAll(dir.Path() + s.name) == s.body);
  } else {
    EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + s.name + "校验失败!");
    EXPECT_TRUE(ReadAll(dir.Path() + s.name) == old);
  }
  EXPECT_FALSE(Exists(s.name + kTempSuffix));
  EXPECT_FALSE(Exists(s.name + kPartSuffix));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaFallbackTest,
    ::testing::Values(FallbackCase{"Refused", IndexAnswer::Refused, false, true},
                      FallbackCase{"ForAnotherSize", IndexAnswer::WrongSize, false, true},
                      FallbackCase{"Lying", IndexAnswer::OfOtherBytes, false, true},
                      FallbackCase{"LyingInPart", IndexAnswer::OfOtherBytes, false, true, true},
                      FallbackCase{"LyingServer", IndexAnswer::OfOtherBytes, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A truthful index in 1 KiB blocks of a file of 17 MiB: far smaller blocks
// than its size calls for, so a scan and its tables would cost far more than
// the file justifies. It is read past, and the file comes whole by ranges.
TEST_F(DeltaDownloadTest, AnIndexInBlocksFarTooSmallGivesAPlainDownload) {
  DeltaServer s;
  s.blockSize = 1024;
  const std::string old((17u << 20) + 100, '\0');
  s.body = old;
  s.body[9u << 20] = 1;
  auto u = Start(s, old);
  ExpectBuilt(*u, s);
  EXPECT_EQ(RequestsAfterProbe(),
            RequestFrame(cmdBlockIndex, s.name) + RangesFrame({{0, s.body.size()}}, s.name));
  EXPECT_EQ(u->BytesReused, 0u);
  EXPECT_EQ(u->BytesReceived, s.Index().size() - 5 + s.body.size());
}

enum class StopAt { Index, FirstProgress };
struct StopCase {
  const char* label;
  StopAt at;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class DeltaStopTest : public DeltaDownloadTest, public ::testing::WithParamInterface<StopCase> {};

// The stop flag alone, set before the scan or during the build of a file
// that needs nothing from the network: the run ends unfinished, the old file
// stays, and nothing built is put in place or left beside it.
TEST_P(DeltaStopTest, AStopDuringTheScanOrTheBuildPutsNothingInPlace) {
  DeltaServer s;
  std::string old(4u << 20, '\0');
  old[1u << 20] = 1;
  s.body = std::string(old.size(), '\0');  // every block is in the old copy
  auto u = Start(s, old);
  TQuorvaneUpgrade* raw = u.get();
  int finished = 0;
  u->OnFileFinished = [&](TQuorvaneUpgrade&) { ++finished; };
  if (GetParam().at == StopAt::Index) s.beforeIndex = [raw] { raw->Terminate(); };
  if (GetParam().at == StopAt::FirstProgress)
    u->OnProgressChanged = [](TQuorvaneUpgrade& up) { up.Terminate(); };
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->Status, 0);
  EXPECT_FALSE(u->FatalException());
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(u->BytesReused, 0u);
  EXPECT_TRUE(ReadAll(dir.Path() + s.name) == old);
  EXPECT_FALSE(Exists(s.name + kTempSuffix));
  EXPECT_FALSE(Exists(s.name + kPartSuffix));
  // Nothing more is asked for: no ranges, no plain download.
  EXPECT_EQ(RequestsAfterProbe(), RequestFrame(cmdBlockIndex, s.name));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaStopTest,
                         ::testing::Values(StopCase{"BeforeTheScan", StopAt::Index},
                                           StopCase{"DuringTheBuild", StopAt::FirstProgress}),
                         [](const auto& info) { return std::string(info.param.label); });

// More missing ranges than one request may carry go out as several requests,
// each asked for once the bytes before it have arrived.
TEST_F(DeltaDownloadTest, ALongListOfRangesIsSplitIntoRequestsOfTheLimit) {
  DeltaServer s;
  s.blockSize = 1024;
  const size_t blocks = 2 * (wire::kMaxRanges + 5);
  const std::string old = Noise(blocks * s.blockSize, 4);
  s.body = old;
  for (size_t b = 1; b < blocks; b += 2) s.body[b * s.blockSize] ^= 0x55;
  auto u = Start(s, old);
  ExpectBuilt(*u, s);
  std::vector<wire::ByteRange> first, second;
  for (size_t b = 1; b < blocks; b += 2)
    (first.size() < wire::kMaxRanges ? first : second).push_back({b * s.blockSize, s.blockSize});
  EXPECT_EQ(RequestsAfterProbe(), RequestFrame(cmdBlockIndex, s.name) + RangesFrame(first, s.name) +
                                      RangesFrame(second, s.name));
  EXPECT_EQ(u->BytesReused, s.body.size() / 2);
}

// The bar follows the file as it is built, local blocks and received ones
// alike, up to its end, as it does for a download.
TEST_F(DeltaDownloadTest, ProgressFollowsTheBuiltFileToItsEnd) {
  DeltaServer s;
  const std::string old = Noise(1 << 20, 5);
  s.body = Noise(300 << 10, 6) + old.substr(300 << 10);
  auto u = Start(s, old);
  std::vector<long double> seen;
  u->OnProgressChanged = [&](TQuorvaneUpgrade& up) { seen.push_back(up.Progress); };
  ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 1.0L);
  EXPECT_GE(seen.size(), 10u);  // one per piece of 64 KiB at the least
  EXPECT_LE(seen.size(), 1001u);
}

// A refused ranges request fails the file with the server's text; the old
// copy stays and nothing is left beside it.
TEST_F(DeltaDownloadTest, ARefusedRangesRequestFailsWithTheServersText) {
  DeltaServer s;
  const std::string old = Noise(128 << 10, 7);
  s.body = old.substr(0, 100 << 10) + Noise(28 << 10, 8);
  s.refuseRanges = "file changed, republish";
  auto u = Start(s, old);
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "file changed, republish");
  EXPECT_EQ(u->Failure, FailureKind::Refused);
  EXPECT_TRUE(ReadAll(dir.Path() + s.name) == old);
  EXPECT_FALSE(Exists(s.name + kTempSuffix));
}

// A cut in the middle of the missing bytes leaves the old copy as it was and
// nothing built; the next run builds the file again.
TEST_F(DeltaDownloadTest, ACutDuringTheBuildLeavesTheOldCopyAndTheRerunCompletes) {
  DeltaServer s;
  const std::string old = Noise(512 << 10, 9);
  s.body = old.substr(0, 256 << 10) + Noise(200 << 10, 10) + old.substr(256 << 10);
  std::atomic<bool> cut{false};
  s.cutInRanges = [&] { cut = true; };
  {
    auto u = Start(s, old);
    EXPECT_FALSE(RunFromOtherThread(*u));
    EXPECT_TRUE(cut.load());
    EXPECT_TRUE(u->FatalException());
  }
  EXPECT_TRUE(ReadAll(dir.Path() + s.name) == old);
  EXPECT_FALSE(Exists(s.name + kTempSuffix));
  server.reset();
  s.cutInRanges = nullptr;
  auto u = Start(s, old);
  ExpectBuilt(*u, s);
  EXPECT_EQ(u->BytesReused, old.size());
}

// A copy that can no longer be read in the middle of the build: the file
// comes whole, and the rest of the ranges reply, read only to go on, counts
// among the bytes received as much as the rest.
TEST_F(DeltaDownloadTest, EveryBodyByteCountsWhenTheCopyFailsMidBuild) {
  DeltaServer s;
  const std::string old = Noise(128 << 10, 15);
  s.body = old;
  s.body[4 * 2048] ^= 0x55;
  s.body[40 * 2048] ^= 0x55;
  bool truncated = false;
  // Cut short after the first changed block: the one after it is gone.
  s.beforeRanges = [&] {
    if (!std::exchange(truncated, true))
      std::filesystem::resize_file(dir.Path() + s.name, 5 * 2048 + 100);
  };
  auto u = Start(s, old);
  ExpectBuilt(*u, s);
  EXPECT_EQ(RequestsAfterProbe(), RequestFrame(cmdBlockIndex, s.name) +
                                      RangesFrame({{4 * 2048, 2048}, {40 * 2048, 2048}}, s.name) +
                                      RangesFrame({{0, s.body.size()}}, s.name));
  const size_t indexBytes = s.Index().size() - 5;
  EXPECT_EQ(u->BytesReceived, indexBytes + 2 * 2048 + s.body.size());
  EXPECT_EQ(u->BytesReused, 0u);
}

// Each file-system call of a build failing in turn: the file holds its old or
// its new content, nothing built is left beside it, and a clean run completes.
TEST_F(DeltaDownloadTest, EachFailingFileSystemCallLeavesTheOldOrTheNewFile) {
  DeltaServer s;
  const std::string old = Noise(256 << 10, 13);
  s.body = old.substr(0, 100000) + Noise(5000, 14) + old.substr(100000);
  int failed = 0;
  for (int k = 1; k < 200; ++k) {
    test::FaultyFileSystem faulty;
    faulty.FailAt = k;
    auto u = Start(s, old);
    u->FileSystem = &faulty;
    const bool done = RunFromOtherThread(*u);
    const std::string now = ReadAll(dir.Path() + s.name);
    EXPECT_TRUE(now == old || now == s.body) << faulty.Failed;
    EXPECT_FALSE(Exists(s.name + kTempSuffix)) << faulty.Failed;
    if (faulty.Failed.empty()) {
      EXPECT_TRUE(done);
      break;
    }
    ++failed;
    u.reset();  // the server takes one connection at a time
    auto clean = Checked(*server);
    ExpectBuilt(*clean, s);
  }
  EXPECT_GE(failed, 5);  // the build's own calls were among those that failed
}

}  // namespace
}  // namespace qv
