// Names in code page 936: what the manifest lists for a UTF-8 name on disk,
// what has no such form, and a server that finds files only by the bytes it
// listed.
#include "server/name_encoding.h"

#include <gtest/gtest.h>

#include "common/wire.h"
#include "raw_client.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "server/release_signing.h"
#include "server/update_server.h"
#include "server/vendor_key.h"
#include "server_fixture.h"
#include "support/release.h"
#include "support/script_server.h"

namespace qv {
namespace {

using server::NameEncoding;
using server::PublishError;
using test::RawClient;
using test::TempDir;

// 数据\关卡1.dat: 数 CA FD, 据 BE DD, 关 B9 D8, 卡 BF A8 (iconv -t GBK).
const std::string kGbkName =
    "\xCA\xFD\xBE\xDD\\\xB9\xD8\xBF\xA8"
    "1.dat";
const std::string kUtf8Name = "数据\\关卡1.dat";
const std::string kBig = test::Noise(300000, 7);

struct NameCase {
  std::string label;
  NameEncoding encoding;
  std::string rel;      // as on disk
  std::string wire;     // as listed; "" when refused
  std::string refusal;  // part of the message when refused
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class WireNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WireNameTest, IsTheListedBytesOrARefusalNamingTheFileOnDisk) {
  const NameCase& c = GetParam();
  server::NameEncoder encoder(c.encoding);
  if (c.refusal.empty()) {
    EXPECT_EQ(encoder.WireName(c.rel), c.wire);
    return;
  }
  try {
    const std::string wire = encoder.WireName(c.rel);
    ADD_FAILURE() << "listed as " << testing::PrintToString(wire);
  } catch (const PublishError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind(c.rel + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WireNameTest,
    ::testing::Values(
        NameCase{"Cp936InAFolder", NameEncoding::Cp936, "数据/关卡1.dat", kGbkName, ""},
        NameCase{"Cp936Ascii", NameEncoding::Cp936, "lib/core.dll", "lib\\core.dll", ""},
        NameCase{"Cp936EuroIsOneByte", NameEncoding::Cp936, "€.txt", "\x80.txt", ""},
        NameCase{"Cp936Emoji", NameEncoding::Cp936, "数据/😀.dat", "",
                 "U+1F600 (😀), which code page 936 lacks"},
        NameCase{"Cp936AlreadyGbkOnDisk", NameEncoding::Cp936, "\xCA\xFD\xBE\xDD.dat", "",
                 "not UTF-8"},
        NameCase{"Cp936C1Control", NameEncoding::Cp936,
                 "a\xC2\x9B"
                 "b",
                 "", "holds U+009B, which code page 936 lacks"},
        NameCase{"Cp936Latin1OnDisk", NameEncoding::Cp936, "caf\xE9/a", "", "not UTF-8"},
        // 乗 is 81 5C and 亅 81 7C: an updater splits names at those bytes.
        NameCase{"Cp936SecondByteBackslash", NameEncoding::Cp936, "a/乗.txt", "",
                 "U+4E57 (乗), whose code page 936 form ends in the byte of \"\\\""},
        NameCase{"Cp936SecondByteBar", NameEncoding::Cp936, "亅", "",
                 "U+4E85 (亅), whose code page 936 form ends in the byte of \"|\""},
        NameCase{"Utf8AnyBytesAsToday", NameEncoding::Utf8, "\xFF/é/😀", "\xFF\\é\\😀", ""}),
    [](const auto& info) { return info.param.label; });

TEST(NameEncodingNamed, TakesTheTwoNamesInAnyCase) {
  EXPECT_EQ(server::NameEncodingNamed("UTF-8"), NameEncoding::Utf8);
  EXPECT_EQ(server::NameEncodingNamed("utf-8"), NameEncoding::Utf8);
  EXPECT_EQ(server::NameEncodingNamed("CP936"), NameEncoding::Cp936);
  EXPECT_EQ(server::NameEncodingNamed("cp936"), NameEncoding::Cp936);
  for (const char* other : {"", "UTF8", "GBK", "CP9360", "CP93", "latin1"})
    EXPECT_FALSE(server::NameEncodingNamed(other)) << other;
}

class Cp936Release : public ::testing::Test {
 protected:
  void SetUp() override {
    release.Write("数据/关卡1.dat", kBig);
    release.Write("readme.txt", "read me");
  }

  server::ServerOptions Options() const {
    auto options = test::TestOptions(release.Path());
    options.publish.nameEncoding = NameEncoding::Cp936;
    return options;
  }

  TempDir release;
};

// Sorted by the listed bytes: "r" before the lead byte CA.
TEST_F(Cp936Release, TheManifestListsTheGbkBytesAndTheDefaultTheNameOnDisk) {
  server::PublishSettings settings = Options().publish;
  EXPECT_EQ(server::Release::Build(settings)->Text(),
            "0|\r\n" + test::EntryLine("readme.txt", "read me") + "\r\n" +
                test::EntryLine(kGbkName, kBig) + "\r\n");
  settings.nameEncoding = NameEncoding::Utf8;
  EXPECT_EQ(server::Release::Build(settings)->Text(),
            "0|\r\n" + test::EntryLine("readme.txt", "read me") + "\r\n" +
                test::EntryLine(kUtf8Name, kBig) + "\r\n");
}

// Every request that names a file: served by the listed bytes, refused by
// the name on disk as by any name the release does not list.
TEST_F(Cp936Release, EveryRequestNamesTheFileByTheListedBytesOnly) {
  server::UpdateServer server(Options());
  RawClient c(server.Port());
  ASSERT_EQ(c.Ask(cmdCheck, "").status, wire::kCheckOk);

  const auto got = c.Ask(cmdGetFile, kGbkName);
  EXPECT_EQ(got.status, wire::kFileOk);
  EXPECT_TRUE(got.block == kBig);
  c.Send(test::RequestFrame(cmdGetRanges, wire::RangesRequestText({{10, 5}}, kGbkName)));
  const auto part = c.ReadRangesReply();
  EXPECT_EQ(part.status, wire::kFileOk);
  EXPECT_EQ(part.fileSize, kBig.size());
  EXPECT_EQ(part.bytes, kBig.substr(10, 5));
  const auto index = c.Ask(cmdBlockIndex, kGbkName);
  EXPECT_EQ(index.status, wire::kFileOk);
  EXPECT_TRUE(index.block == test::IndexReply(kBig, wire::IndexBlockSize(kBig.size())).substr(5));

  for (const std::string& name : {kUtf8Name, std::string("数据/关卡1.dat")}) {
    SCOPED_TRACE(name);
    const auto file = c.Ask(cmdGetFile, name);
    EXPECT_EQ(file.status, wire::kRefused);
    EXPECT_EQ(file.block, "no such file");
    c.Send(test::RequestFrame(cmdGetRanges, wire::RangesRequestText({{0, 1}}, name)));
    EXPECT_EQ(c.ReadRangesReply().status, wire::kRefused);
    EXPECT_EQ(c.Ask(cmdBlockIndex, name).status, wire::kRefused);
  }
}

// A name without a code page 936 form fails the publish as any unlistable
// name does: no server starts, and a republish keeps serving what it served.
TEST_F(Cp936Release, AnUnencodableNameIsAPublishErrorAndNothingOfItIsServed) {
  server::UpdateServer server(Options());
  const std::string before = server.Current()->Text();
  release.Write("数据/😀.dat", "smile");
  try {
    server.Republish();
    ADD_FAILURE() << "republished";
  } catch (const PublishError& e) {
    EXPECT_NE(std::string(e.what()).find("数据/😀.dat: the name holds U+1F600"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(server.Current()->Text(), before);
  RawClient c(server.Port());
  EXPECT_EQ(c.Ask(cmdGetFile, kGbkName).status, wire::kFileOk);
  EXPECT_THROW(server::UpdateServer{Options()}, PublishError);
}

// The envelope signs the manifest with its GBK names, so a server serves it
// only when it lists the same bytes, and hands out block hashes by them.
TEST_F(Cp936Release, ASignatureHoldsOnlyForTheEncodingItWasMadeIn) {
  TempDir keys;
  server::CreateVendorKey(keys.Path() + "vendor.key", "Demo");
  server::PublishSettings settings = Options().publish;
  settings.signingFormat = 2;
  const server::SigningSettings signing{
      keys.Path() + "vendor.key", 1, 30, keys.Path() + "release.sig", {}};
  server::WriteSignature(*server::Release::Build(settings), signing);

  auto options = Options();
  options.publish.signatureFile = signing.signatureOut;
  options.publish.keyFile = keys.Path() + kKeyFileName;
  {
    server::UpdateServer server(options);
    RawClient c(server.Port());
    ASSERT_EQ(c.Ask(cmdCheck, "").status, wire::kCheckOk);
    EXPECT_EQ(c.Ask(cmdBlockHashes, kGbkName).status, wire::kFileOk);
  }
  options.publish.nameEncoding = NameEncoding::Utf8;
  try {
    server::UpdateServer server(options);
    ADD_FAILURE() << "served";
  } catch (const PublishError& e) {
    EXPECT_NE(std::string(e.what()).find("does not match"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qv
