// Signed releases: a key file beside the program, the envelope fetched with
// command 2, and every reason a release is refused.
#include "upgrade/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "upgrade/digest_cache.h"

namespace qv {
namespace {

using test::CheckReply;
using test::EntryLine;
using test::FileReply;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptConn;
using test::ScriptServer;

struct KeyPair {
  PublicKey pub{};
  SecretKey sec{};
  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pub.data(), sec.data());
  }
};

std::string EnvelopeReply(const std::string& envelope) { return test::BlockReply(0, envelope); }

// A vendor's release: files, their manifest and its signed envelope.
struct SignedRelease {
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::string manifest;
  SignatureEnvelope envelope;

  SignedRelease(const KeyPair& key, uint64_t sequence, const std::string& product = "Demo",
                int64_t validSeconds = 3600) {
    files = {{"a.dll", "new a"}, {"sub\\b.dat", std::string(40000, 'b')}};
    manifest = "0|2.0";
    for (const auto& [name, content] : files) {
      manifest += "\r\n" + EntryLine(name, content);
      envelope.Hashes.push_back(HashBytes(content));
    }
    envelope.Sequence = sequence;
    envelope.Expiry = static_cast<uint64_t>(std::time(nullptr) + validSeconds);
    envelope.Product = product;
    SignEnvelope(envelope, manifest, key.sec);
  }
  std::string Envelope() const { return SerializeEnvelope(envelope); }
};

// Serves manifest, envelope reply and files as given.
ScriptServer::Handler Serve(std::string manifest, std::string signatureReply,
                            std::map<std::string, std::string> bodies) {
  return [=](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    while (conn.ReadRequest(cmd, text)) {
      if (cmd == 0) conn.Send(CheckReply(0, manifest));
      if (cmd == 2) {
        if (signatureReply == "<close>") return;
        if (signatureReply == "<silent>") {
          conn.WaitForClose();
          return;
        }
        conn.Send(signatureReply);
      }
      if (cmd == 1) conn.Send(FileReply(bodies.at(text)));
    }
  };
}

ScriptServer::Handler Serve(const SignedRelease& r) {
  std::map<std::string, std::string> bodies(r.files.begin(), r.files.end());
  return Serve(r.manifest, EnvelopeReply(r.Envelope()), bodies);
}

class SignatureTest : public ::testing::Test {
 protected:
  void Trust(const std::vector<PublicKey>& keys, const std::string& product = "Demo") {
    dir.Write(kKeyFileName, FormatTrustAnchor({product, keys}));
  }
  std::unique_ptr<TQuorvaneUpgrade> Upgrader(const ScriptServer& server) {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 30;
    return u;
  }
  // Checks; "" when the release was accepted, else ErrorText.
  std::string Check(const ScriptServer& server) {
    auto u = Upgrader(server);
    return u->CheckForUpdates() ? "" : u->ErrorText;
  }
  std::string SequenceFile() const { return ReadAll(dir.Path() + kSequenceFileName); }

  test::TempDir dir;
  KeyPair vendor;
};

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
  EXPECT_EQ(SequenceFile(), "41\r\n");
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

TEST_F(SignatureTest, AnOlderSequenceIsRolledBackAnEqualOneAccepted) {
  Trust({vendor.pub});
  dir.Write(kSequenceFileName, "7\r\n");
  {
    ScriptServer server(Serve(SignedRelease(vendor, 6)));
    EXPECT_EQ(Check(server), "更新清单签名无效!(rolled back)");
  }
  {
    ScriptServer server(Serve(SignedRelease(vendor, 7)));
    EXPECT_EQ(Check(server), "");
  }
  EXPECT_EQ(SequenceFile(), "7\r\n");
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
