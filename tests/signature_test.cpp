// Signed releases: a key file beside the program, the envelope fetched with
// command 2, and every reason a release is refused.
#include "upgrade/signed/signature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "support/loopback_socket.h"
#include "support/release.h"
#include "support/signature_fixture.h"
#include "support/signed_release.h"
#include "support/temp_dir.h"
#include "upgrade/check/digest_cache.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/signed/sequence_file.h"

namespace qv {
namespace {

using namespace signature_fixture;

TEST_F(SignatureTest, WithoutAKeyFileTheWireIsUnchanged) {
  SignedRelease release(vendor, 1);
  ScriptServer server(Serve(release));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates());
  EXPECT_FALSE(u->SignedRelease());
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(server.Received(),
            RequestFrame(0, "") + RequestFrame(1, "a.dll") + RequestFrame(1, "sub\\b.dat"));
  EXPECT_EQ(SequenceFile(), "<missing>");
}

TEST_F(SignatureTest, AValidSignedReleaseIsDownloadedAndItsSequenceKept) {
  Trust({vendor.pub});
  SignedRelease release(vendor, 41);
  ScriptServer server(Serve(release));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_TRUE(u->SignedRelease());
  EXPECT_EQ(SequenceFile(), release.Record());
  EXPECT_TRUE(RunFromOtherThread(*u));
  EXPECT_EQ(ReadAll(dir.Path() + "sub/b.dat"), std::string(40000, 'b'));
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(2, "") +
                                   RequestFrame(1, "a.dll") + RequestFrame(1, "sub\\b.dat"));
}

TEST_F(SignatureTest, EitherKeyOfAKeyChangeIsAcceptedAThirdIsNot) {
  KeyPair next;
  KeyPair stranger;
  Trust({vendor.pub, next.pub});
  {
    ScriptServer server(Serve(SignedRelease(next, 1)));
    EXPECT_EQ(Check(server), "");
  }
  {
    ScriptServer server(Serve(SignedRelease(stranger, 2)));
    EXPECT_EQ(Check(server), "更新清单签名无效!(bad signature)");
  }
}

TEST_F(SignatureTest, OtherProductAndExpiredAreRefused) {
  Trust({vendor.pub});
  {
    ScriptServer server(Serve(SignedRelease(vendor, 1, "Other")));
    EXPECT_EQ(Check(server), "更新清单签名无效!(other product)");
  }
  {
    ScriptServer server(Serve(SignedRelease(vendor, 1, "Demo", -1)));
    EXPECT_EQ(Check(server), "更新清单签名无效!(expired)");
  }
  EXPECT_EQ(SequenceFile(), "<missing>");
}

// The record holds the highest sequence and the release accepted under it:
// an older sequence, or another release under the same one, is rolled back.
TEST_F(SignatureTest, AnEqualSequenceIsOnlyTheSameReleaseAgain) {
  Trust({vendor.pub});
  const SignedRelease accepted(vendor, 7);
  const SignedRelease resigned(vendor, 7, "Demo", 7200);
  Files otherFiles = SampleFiles();
  otherFiles[0].second = "other";
  const SignedRelease other(vendor, 7, "Demo", 3600, otherFiles);
  const SignedRelease newer(vendor, 8, "Demo", 3600, otherFiles);
  const SignedRelease older(vendor, 6);
  // The same manifest with other signed hashes is another release too.
  SignedRelease twin(vendor, 7);
  twin.envelope.Hashes[0] = HashBytes("twin");
  SignEnvelope(twin.envelope, twin.manifest, vendor.sec);
  const std::string rolledBack = "更新清单签名无效!(rolled back)";
  struct Case {
    const char* label;
    std::string record;  // before the check
    const SignedRelease* offered;
    std::string result;
    std::string recordAfter;
  };
  const std::vector<Case> cases = {
      {"same release", accepted.Record(), &accepted, "", accepted.Record()},
      {"re-signed, later expiry", accepted.Record(), &resigned, "", accepted.Record()},
      {"other manifest", accepted.Record(), &other, rolledBack, accepted.Record()},
      {"other signed hashes", accepted.Record(), &twin, rolledBack, accepted.Record()},
      {"older sequence", accepted.Record(), &older, rolledBack, accepted.Record()},
      {"newer sequence", accepted.Record(), &newer, "", newer.Record()},
      {"record of an earlier build", "7\r\n", &other, "", other.Record()},
      {"earlier build, older sequence", "7\r\n", &older, rolledBack, "7\r\n"},
  };
  for (const Case& c : cases) {
    dir.Write(kSequenceFileName, c.record);
    // Each case starts from a folder whole on its record.
    std::filesystem::remove(dir.Path() + kUnfinishedReleaseFileName);
    ScriptServer server(Serve(*c.offered));
    EXPECT_EQ(Check(server), c.result) << c.label;
    EXPECT_EQ(SequenceFile(), c.recordAfter) << c.label;
  }
}

// quorvane-server serves one release, so a folder left between releases
// cannot finish the one it accepted from a server gone back to an older
// one: the check says so, until a run of the accepted release completes.
TEST_F(SignatureTest, AFolderBetweenReleasesSaysSoToAnOlderServer) {
  Trust({vendor.pub});
  const SignedRelease older(vendor, 6);
  Files otherFiles = SampleFiles();
  otherFiles[0].second = "other";
  const SignedRelease newer(vendor, 8, "Demo", 3600, otherFiles);
  {
    ScriptServer server(Serve(newer));
    auto u = Upgrader(server);
    ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    ASSERT_GT(u->PendingCount, 0);  // accepted, never run
  }
  const std::string between =
      "程序目录停在两个版本之间,更新源给出的版本较旧,请稍后再升级!(rolled back)";
  {
    ScriptServer server(Serve(older));
    EXPECT_EQ(Check(server), between);
  }
  {
    ScriptServer server(Serve(newer));
    auto u = Upgrader(server);
    ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    ASSERT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  }
  ScriptServer server(Serve(older));
  EXPECT_EQ(Check(server), "更新清单签名无效!(rolled back)");
}

// A crafted twin of a release file (same size, same MD5) is no current copy
// in a signed folder, and a copy with the signed hash is, whatever the MD5
// field says.
TEST_F(SignatureTest, ALocalCopyIsCurrentOnlyByItsSignedHash) {
  Trust({vendor.pub});
  const std::string twin = "evl a";  // the size of "new a"
  SignedRelease release(vendor, 1);
  release.manifest = "0|2.0\r\na.dll|5|" + test::Md5Of(twin) + "|32\r\n" +
                     EntryLine("sub\\b.dat", release.files[1].second);
  SignEnvelope(release.envelope, release.manifest, vendor.sec);
  dir.Write("sub/b.dat", release.files[1].second);
  for (const auto& [local, pending] :
       std::vector<std::pair<std::string, int>>{{twin, 1}, {"new a", 0}}) {
    dir.Write("a.dll", local);
    ScriptServer server(Serve(release));
    auto u = Upgrader(server);
    ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    EXPECT_EQ(u->PendingCount, pending) << local;
    EXPECT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
    EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "new a");
  }
}

// Entries naming the updater's own files are dropped; every other entry
// still meets the signed hash of its own line.
TEST_F(SignatureTest, TheUpdatersOwnFilesAreDroppedAndHashesStayInLine) {
  Trust({vendor.pub});
  const SignedRelease release(vendor, 5, "Demo", 3600,
                              {{"UpgradeKey.seq", "99\r\n"},
                               {"a.dll.@_tmp", "t"},
                               {"sub\\..\\UpgradeKey.seq", "98\r\n"},
                               {"b.@_swp", "s"},
                               {"c.@_part", "p"},
                               {"a.dll", "new a"},
                               {"sub\\b.dat", "b"}});
  ScriptServer server(Serve(release));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  std::vector<std::string> names;
  for (const TPendingFile& f : u->PendingFiles) names.push_back(f.Object->FileName);
  EXPECT_EQ(names, (std::vector<std::string>{"a.dll", "sub\\b.dat"}));
  EXPECT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "new a");
  EXPECT_EQ(ReadAll(dir.Path() + "sub/b.dat"), "b");
  EXPECT_EQ(SequenceFile(), release.Record());
  EXPECT_EQ(server.Received(), RequestFrame(0, "") + RequestFrame(2, "") +
                                   RequestFrame(1, "a.dll") + RequestFrame(1, "sub\\b.dat"));
}

// A signed folder asks for extensions unless told not to; a server that
// closes on the request is reconnected to, and the check and the signature
// repeated, before the files come by get-file as before.
TEST_F(SignatureTest, ASignedFolderProbesAndReconnectsToAServerThatCloses) {
  Trust({vendor.pub});
  const SignedRelease release(vendor, 5, "Demo", 3600, {{"a.dll", "new a"}});
  ScriptServer server(Serve(release));
  auto u = Upgrader(server);
  u->DeltaUpdates.reset();
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_FALSE(u->ServerSpeaksRanges());
  EXPECT_TRUE(RunFromOtherThread(*u)) << u->ErrorText;
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "new a");
  EXPECT_EQ(SequenceFile(), release.Record());
  const std::string check = RequestFrame(0, "") + RequestFrame(2, "");
  EXPECT_EQ(server.Received(),
            check + RequestFrame(cmdExtensions, "") + check + RequestFrame(1, "a.dll"));
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(SignatureTest, OneFlippedByteAnywhereIsRefused) {
  Trust({vendor.pub});
  const SignedRelease release(vendor, 3);
  const std::string envelope = release.Envelope();
  const size_t productAt = 19;
  const size_t countAt = productAt + 4;
  // Format, sequence, expiry, product length, product, count, a hash, the signature.
  for (size_t at : {size_t{0}, size_t{1}, size_t{8}, size_t{9}, size_t{16}, size_t{17}, size_t{18},
                    productAt, countAt, countAt + 3, countAt + 4, countAt + 4 + 63,
                    envelope.size() - 64, envelope.size() - 1}) {
    std::string bad = envelope;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    std::map<std::string, std::string> bodies(release.files.begin(), release.files.end());
    ScriptServer server(Serve(release.manifest, EnvelopeReply(bad), bodies));
    EXPECT_EQ(Check(server).rfind("更新清单签名无效!(", 0), 0u) << "envelope byte " << at;
  }
  for (size_t at :
       {size_t{0}, size_t{2}, release.manifest.size() / 2, release.manifest.size() - 1}) {
    std::string bad = release.manifest;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    std::map<std::string, std::string> bodies(release.files.begin(), release.files.end());
    ScriptServer server(Serve(bad, EnvelopeReply(envelope), bodies));
    EXPECT_EQ(Check(server), "更新清单签名无效!(bad signature)") << "manifest byte " << at;
  }
  // One byte more is a malformed envelope too.
  std::map<std::string, std::string> bodies(release.files.begin(), release.files.end());
  ScriptServer server(Serve(release.manifest, EnvelopeReply(envelope + "x"), bodies));
  EXPECT_EQ(Check(server), "更新清单签名无效!(bad signature)");
  EXPECT_EQ(SequenceFile(), "<missing>");
}

TEST_F(SignatureTest, AServerThatDoesNotSignIsRefused) {
  Trust({vendor.pub});
  const SignedRelease release(vendor, 1);
  for (const std::string& reply : {test::FailureReply(2, "not signed"), std::string("<close>")}) {
    ScriptServer server(Serve(release.manifest, reply, {}));
    EXPECT_EQ(Check(server), "更新清单签名无效!(not signed by server)");
  }
}

TEST_F(SignatureTest, ASilentServerIsRefusedAfterTenSeconds) {
  Trust({vendor.pub});
  const SignedRelease release(vendor, 1);
  ScriptServer server(Serve(release.manifest, "<silent>", {}));
  EXPECT_EQ(Check(server), "更新清单签名无效!(not signed by server)");
}

// Keeps time on a clock of its own. From the signature request on it
// records the limit of every wait, interrupts the first waits after 4 s
// each, and takes one byte per wait.
class ClockedClient : public TcpClient {
 public:
  std::vector<int> waits;
  int interruptions = 0;

 protected:
  long SysSend(SocketHandle fd, const void* data, size_t n) override {
    // A whole frame per send: the command byte follows the length.
    if (n >= 5 && static_cast<const uint8_t*>(data)[4] == cmdSignature) requested_ = true;
    return TcpClient::SysSend(fd, data, n);
  }
  long SysRecv(SocketHandle fd, void* data, size_t n) override {
    return TcpClient::SysRecv(fd, data, requested_ ? 1 : n);
  }
  int SysPoll(SocketHandle fd, int timeoutMs) override {
    if (!requested_) return TcpClient::SysPoll(fd, timeoutMs);
    waits.push_back(timeoutMs);
    if (interruptions > 0) {
      --interruptions;
      now_ += std::chrono::seconds(4);
      test::net::LeaveInterruptedError();
      return -1;
    }
    return TcpClient::SysPoll(fd, timeoutMs);
  }
  std::chrono::steady_clock::time_point Now() const override { return now_; }

 private:
  bool requested_ = false;
  std::chrono::steady_clock::time_point now_{};
};

// The envelope's first byte must come within 10 s of its request, however
// the wait is cut up; the rest is read under ReadTimeout like the manifest.
TEST_F(SignatureTest, TheEnvelopeStartsWithinTenSecondsAndIsReadUnderReadTimeout) {
  Trust({vendor.pub});
  const SignedRelease release(vendor, 1);
  struct Case {
    int readTimeout;  // seconds
    int interruptions;
    std::vector<int> statusWaits;
    int blockWait;  // the limit of every later wait; -1: no wait has one
    std::string result;
  };
  const std::string notSigned = "更新清单签名无效!(not signed by server)";
  const std::vector<Case> cases = {
      {30, 0, {10000}, 30000, ""},
      {30, 2, {10000, 6000, 2000}, 30000, ""},
      {30, 3, {10000, 6000, 2000}, -1, notSigned},
      {0, 0, {10000}, -1, ""},
      {5, 0, {5000}, 5000, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.Path() + kSequenceFileName);
    ScriptServer server(Serve(release));
    auto u = Upgrader(server);
    u->ReadTimeout = c.readTimeout;
    auto client = std::make_unique<ClockedClient>();
    ClockedClient& clocked = *client;
    clocked.interruptions = c.interruptions;
    u->Client = std::move(client);
    EXPECT_EQ(u->CheckForUpdates() ? "" : u->ErrorText, c.result) << c.readTimeout;
    const std::vector<int>& waits = clocked.waits;
    ASSERT_GE(waits.size(), c.statusWaits.size());
    EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + c.statusWaits.size()), c.statusWaits);
    const std::vector<int> later(waits.begin() + c.statusWaits.size(), waits.end());
    if (c.blockWait < 0) {
      EXPECT_TRUE(later.empty()) << c.readTimeout;
    } else {
      EXPECT_GT(later.size(), 100u);  // one wait per byte of the envelope
      EXPECT_EQ(later, std::vector<int>(later.size(), c.blockWait)) << c.readTimeout;
    }
  }
}

TEST_F(SignatureTest, AKeyFileThatCannotBeUsedStopsBeforeConnecting) {
  const SignedRelease release(vendor, 1);
  ScriptServer server(Serve(release));
  for (const std::string& text :
       {std::string("Demo\n"), std::string("Demo\nnot base64!\n"),
        std::string("Demo\n") + std::string(44, 'A') + "\n", std::string(10000, 'x')}) {
    dir.Write(kKeyFileName, text);
    EXPECT_EQ(Check(server).rfind("升级密钥文件无效!(", 0), 0u) << text.substr(0, 20);
  }
  std::filesystem::remove(dir.Path() + kKeyFileName);
  std::filesystem::create_directory(dir.Path() + kKeyFileName);  // present, but no file
  EXPECT_EQ(Check(server), "");
  EXPECT_EQ(server.Received(), RequestFrame(0, ""));
}

TEST_F(SignatureTest, ABodyThatDoesNotMatchItsSignedHashNeverLands) {
  Trust({vendor.pub});
  dir.Write("a.dll", "old a");
  SignedRelease release(vendor, 1);
  // The server's manifest and MD5 agree with the body; only the signed hash does not.
  release.files[0].second = "evil!";
  release.manifest = "0|2.0\r\n" + EntryLine("a.dll", "evil!") + "\r\n" +
                     EntryLine("sub\\b.dat", release.files[1].second);
  SignEnvelope(release.envelope, release.manifest, vendor.sec);
  ScriptServer server(Serve(release));
  auto u = Upgrader(server);
  ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
  EXPECT_FALSE(RunFromOtherThread(*u));
  EXPECT_EQ(u->ErrorText, "文件" + dir.Path() + "a.dll校验失败!");
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "old a");
}

TEST_F(SignatureTest, ASignedFolderComparesBySignedHashAlsoFromTheDigestCache) {
  Trust({vendor.pub});
  SignedRelease release(vendor, 1);
  // a.dll's manifest MD5 is that of the local copy, as an MD5 twin's would
  // be; only the signed hash tells them apart. sub/b.dat is the release's.
  dir.Write("a.dll", "old a");
  dir.Write("sub/b.dat", release.files[1].second);
  release.manifest = "0|2.0\r\n" + EntryLine("a.dll", "old a") + "\r\n" +
                     EntryLine("sub\\b.dat", release.files[1].second);
  SignEnvelope(release.envelope, release.manifest, vendor.sec);
  // Files changed in the clock tick of a check are not remembered.
  const int64_t written = std::max(LStatIdentity(dir.Path() + "a.dll")->ChangedNs,
                                   LStatIdentity(dir.Path() + "sub/b.dat")->ChangedNs);
  while (FileClockNowNs() <= written) std::this_thread::yield();
  for (int round = 0; round < 2; ++round) {
    ScriptServer server(Serve(release));
    auto u = Upgrader(server);
    u->DigestCacheEnabled = true;
    ASSERT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    ASSERT_EQ(u->PendingFiles.size(), 1u) << "round " << round;
    EXPECT_EQ(u->PendingFiles[0].Object->FileName, "a.dll");
  }
  const DigestCache cache = LoadDigestCache(dir.Path() + kDigestCacheFileName);
  const DigestCacheEntry* b = cache.Lookup("sub/b.dat", *LStatIdentity(dir.Path() + "sub/b.dat"));
  ASSERT_NE(b, nullptr);
  const FileHash hash = HashBytes(release.files[1].second);
  EXPECT_EQ(b->Digest(DigestKind::Blake2b256), ToHex(hash.data(), hash.size()));
  EXPECT_EQ(b->Digest(DigestKind::Md5), std::nullopt);
}

TEST(Envelope, ParsesExactlyWhatItSerialises) {
  SignatureEnvelope e;
  e.Sequence = 0x0102030405060708ull;
  e.Expiry = 99;
  e.Product = "产品";
  e.Hashes = {HashBytes("x"), HashBytes("y")};
  e.Sig.fill(7);
  const std::string bytes = SerializeEnvelope(e);
  SignatureEnvelope back;
  ASSERT_TRUE(ParseEnvelope(bytes, back));
  EXPECT_EQ(back.Sequence, e.Sequence);
  EXPECT_EQ(back.Product, e.Product);
  EXPECT_EQ(back.Hashes, e.Hashes);
  EXPECT_EQ(back.Sig, e.Sig);
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(ParseEnvelope(bytes.substr(0, cut), back)) << cut;
  // A count far beyond the bytes given allocates nothing.
  std::string huge = bytes;
  huge[19 + e.Product.size()] = '\x7f';
  EXPECT_FALSE(ParseEnvelope(huge, back));
}

}  // namespace
}  // namespace qv
