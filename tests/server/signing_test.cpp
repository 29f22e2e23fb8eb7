// Signed releases on the server side: signing on the vendor's machine, a
// server that only serves a signature matching its folder, and a client
// that gets the envelope of the very manifest it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "raw_client.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "server/release_signing.h"
#include "server/update_server.h"
#include "server/vendor_key.h"
#include "server_fixture.h"
#include "support/release.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using test::ReadAll;
using test::TempDir;

class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = server::CreateVendorKey(keys.Path() + "vendor.key", "Demo");
    test::WriteFiles(release, test::SampleFiles());
  }

  // Signs what the folder holds now into the signature file.
  void Sign(uint64_t sequence, int validDays = 30) {
    server::PublishSettings settings;
    settings.root = release.Path();
    settings.signingFormat = format;
    server::SigningSettings signing{
        keys.Path() + "vendor.key", sequence, validDays, signature(), {}};
    server::WriteSignature(*server::Release::Build(settings), signing);
  }
  std::string signature() const { return keys.Path() + "release.sig"; }

  server::ServerOptions Options(const std::string& keyFile = {}) {
    auto options = test::TestOptions(release.Path());
    options.publish.signatureFile = signature();
    options.publish.keyFile = keyFile.empty() ? keys.Path() + kKeyFileName : keyFile;
    return options;
  }

  std::string PublishFailure(const server::ServerOptions& options) {
    try {
      server::UpdateServer s(options);
    } catch (const server::PublishError& e) {
      return e.what();
    }
    return "<published>";
  }

  TempDir keys;
  TempDir release;
  TempDir host;
  server::VendorKey key;
  uint8_t format = 2;
};

// What holds for a signature of either envelope format.
class SignedFormats : public SigningTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  SignedFormats() { format = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Formats, SignedFormats, ::testing::Values(uint8_t{1}, uint8_t{2}),
                         [](const auto& info) { return "Format" + std::to_string(info.param); });

TEST_F(SigningTest, KeygenWritesAPrivateKeyAndTheKeyFileToShipAndOverwritesNeither) {
  struct stat st {};
  ASSERT_EQ(::stat((keys.Path() + "vendor.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TrustAnchor anchor;
  std::string reason;
  ASSERT_TRUE(LoadTrustAnchor(keys.Path() + kKeyFileName, anchor, reason)) << reason;
  EXPECT_EQ(anchor.Product, "Demo");
  EXPECT_EQ(anchor.Keys, std::vector<PublicKey>{key.PublicHalf()});
  const std::string before = ReadAll(keys.Path() + "vendor.key");
  EXPECT_THROW(server::CreateVendorKey(keys.Path() + "vendor.key", "Demo"), server::PublishError);
  EXPECT_THROW(server::CreateVendorKey(keys.Path() + "other.key", "Demo"), server::PublishError);
  EXPECT_EQ(ReadAll(keys.Path() + "vendor.key"), before);
  EXPECT_FALSE(std::filesystem::exists(keys.Path() + "other.key"));
}

TEST_P(SignedFormats, ASignedReleaseIsServedAndTakenByAClientWithTheKeyFile) {
  Sign(5);
  server::UpdateServer server(Options());
  SignatureEnvelope served;
  ASSERT_TRUE(ParseEnvelope(test::RawClient(server.Port()).Ask(cmdSignature, "").block, served));
  EXPECT_EQ(served.Format, format);
  std::filesystem::copy_file(keys.Path() + kKeyFileName, host.Path() + kKeyFileName);
  TQuorvaneUpgrade u("127.0.0.1", server.Port(), host.Path());
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  EXPECT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
  for (const auto& [name, content] : test::SampleFiles())
    EXPECT_EQ(ReadAll(host.Path() + name), content);
  // The sequence, and the hash of the release accepted under it.
  const std::string record = ReadAll(host.Path() + kSequenceFileName);
  EXPECT_EQ(record.substr(0, 3), "5\r\n");
  EXPECT_EQ(record.size(), 3u + 64u + 2u) << record;
}

TEST_P(SignedFormats, TheServerRefusesASignatureThatDoesNotMatchItsFolder) {
  Sign(1);
  EXPECT_EQ(PublishFailure(Options()), "<published>");
  // Another key: the signature is not the shipped key's.
  TempDir other;
  server::CreateVendorKey(other.Path() + "k", "Demo");
  EXPECT_NE(PublishFailure(Options(other.Path() + kKeyFileName)).find("does not match"),
            std::string::npos);
  // Another mode than the one signed: another manifest header.
  auto moded = Options();
  moded.publish.mode = 2;
  EXPECT_NE(PublishFailure(moded).find("does not match"), std::string::npos);
  // A file changed after signing.
  release.Write("readme.txt", "changed after signing");
  EXPECT_NE(PublishFailure(Options()).find("not the file that was signed"), std::string::npos);
  // A file added after signing.
  Sign(2);
  release.Write("extra.txt", "x");
  EXPECT_NE(PublishFailure(Options()).find("lists"), std::string::npos);
  // Not an envelope at all.
  test::TempDir junk;
  auto bad = Options();
  bad.publish.signatureFile = junk.Write("sig", "not an envelope");
  EXPECT_NE(PublishFailure(bad).find("no signature envelope"), std::string::npos);
}

TEST_F(SigningTest, CommandTwoOfAnUnsignedServerIsRefused) {
  server::UpdateServer server(test::TestOptions(release.Path()));
  test::RawClient c(server.Port());
  const auto reply = c.Ask(cmdSignature, "");
  EXPECT_NE(reply.status, 0);
  EXPECT_EQ(reply.block, "release not signed");
}

// A republish between a client's check and its command 2 must not pair the
// old manifest with the new release's envelope.
TEST_P(SignedFormats, ARepublishBetweenCheckAndSignatureKeepsThePairTogether) {
  Sign(1);
  server::UpdateServer server(Options());
  test::RawClient c(server.Port());
  const auto check = c.Ask(cmdCheck, "");
  ASSERT_EQ(check.status, 0);
  const std::string manifest = check.block.substr(0, check.block.size() - 1);
  release.Write("top.txt", "the next release");
  Sign(2);
  server.Republish();
  const auto sig = c.Ask(cmdSignature, "");
  ASSERT_EQ(sig.status, 0);
  SignatureEnvelope envelope;
  ASSERT_TRUE(ParseEnvelope(sig.block, envelope));
  EXPECT_EQ(envelope.Sequence, 1u);
  TrustAnchor anchor{"Demo", {key.PublicHalf()}};
  EXPECT_EQ(VerifyRelease(envelope, manifest, anchor, 0, {}, ManifestEntryCount(manifest)), "");
  // A new check gets the new pair.
  const auto again = c.Ask(cmdCheck, "");
  ASSERT_TRUE(ParseEnvelope(c.Ask(cmdSignature, "").block, envelope));
  EXPECT_EQ(envelope.Sequence, 2u);
  EXPECT_EQ(VerifyRelease(envelope, again.block.substr(0, again.block.size() - 1), anchor, 0, {},
                          envelope.EntryCount()),
            "");
}

}  // namespace
}  // namespace qv
