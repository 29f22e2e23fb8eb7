// Command lines of the two programs.
#include <gtest/gtest.h>

#include "server/manifest_options.h"
#include "server/option_reader.h"
#include "server/server_options.h"

namespace qv {
namespace {

using server::ParseManifestOptions;
using server::ParseServerOptions;
using server::UsageError;
using Args = std::vector<std::string>;

// Runs one parse and turns its outcome into a string: the text of the UsageError, or "<accepted>"
// when parse returns. The refusal tables search that string for a fragment, so a command line that
// is wrongly accepted fails its row because the fragment is missing. An exception of another type
// is not caught here and fails the calling test.
std::string UsageFailure(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const UsageError& e) {
    return e.what();
  }
  return "<accepted>";
}

// Only --root is given, so the values checked besides the root are defaults, among them mode 0
// with an empty version.
TEST(ServerOptions, DefaultsServeLoopbackOnPort9000) {
  const auto o = ParseServerOptions({"--root", "/srv/release"});
  EXPECT_EQ(o.publish.root, "/srv/release");
  EXPECT_EQ(o.bind, "127.0.0.1");
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.publish.mode, 0);
  EXPECT_EQ(o.publish.version, "");
  EXPECT_EQ(o.maxConnections, 4096);
  EXPECT_EQ(o.maxPerAddress, 64);
  // Chrono durations compare by length, so 24 hours equals 86400 seconds whatever unit the field
  // is kept in.
  EXPECT_EQ(o.idleTimeout, std::chrono::hours(24));
  EXPECT_EQ(o.requestTimeout, std::chrono::seconds(30));
  EXPECT_EQ(o.sendTimeout, std::chrono::seconds(300));
  EXPECT_FALSE(o.quiet);
  EXPECT_FALSE(o.publish.largeFiles);
  EXPECT_EQ(o.publish.nameEncoding, server::NameEncoding::Utf8);
}

// An option's value follows "=" or is the next argument; --quiet and --large-files stand alone. In
// the first command line, values whose defaults are tested above differ from them, so an option
// that was read but not stored would show.
TEST(ServerOptions, EveryOptionInBothSpellings) {
  const auto o = ParseServerOptions(
      {"--root=/r", "--bind", "0.0.0.0", "--port=0", "--mode", "1", "--version=2.0 beta",
       "--max-connections", "10", "--idle-timeout=60", "--request-timeout", "2", "--threads", "3",
       "--quiet", "--max-per-address=0", "--send-timeout", "7", "--large-files"});
  EXPECT_EQ(o.publish.root, "/r");
  EXPECT_EQ(o.bind, "0.0.0.0");
  // Port 0 is within the accepted range; the program tests start servers with it and read the real
  // port from the log.
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.publish.mode, 1);
  EXPECT_EQ(o.publish.version, "2.0 beta");
  EXPECT_EQ(o.maxConnections, 10);
  EXPECT_EQ(o.idleTimeout, std::chrono::seconds(60));
  EXPECT_EQ(o.requestTimeout, std::chrono::seconds(2));
  EXPECT_EQ(o.loops, 3u);
  // 0 is a valid value here, while --max-connections refuses it.
  EXPECT_EQ(o.maxPerAddress, 0);
  EXPECT_EQ(o.sendTimeout, std::chrono::seconds(7));
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.publish.largeFiles);
  // Case does not matter in the encoding's name: upper case here, lower case in the next command
  // line.
  const auto cp936 = ParseServerOptions({"--root", "/r", "--name-encoding", "CP936"});
  EXPECT_EQ(cp936.publish.nameEncoding, server::NameEncoding::Cp936);
  const auto utf8 = ParseServerOptions({"--root", "/r", "--name-encoding=utf-8"});
  EXPECT_EQ(utf8.publish.nameEncoding, server::NameEncoding::Utf8);
}

TEST(ServerOptions, RefusesWhatItCannotRunWith) {
  // After the two rows about the missing folder, the rows carry --root and a single fault, so no
  // other refusal can hide the expected one. Several numbers sit just outside their range: 65536
  // is one past the last port, and -1 is one below the 0 that --max-per-address takes.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{}, "--root DIR is needed"},
      {{"--port", "1"}, "--root DIR is needed"},
      {{"--root", "/r", "--port", "65536"}, "--port: \"65536\" is not an integer from 0 to 65535"},
      {{"--root", "/r", "--port", "x"}, "--port"},
      {{"--root", "/r", "--mode", "10"}, "--mode"},
      {{"--root", "/r", "--max-connections", "0"}, "--max-connections"},
      {{"--root", "/r", "--idle-timeout", "0"}, "--idle-timeout"},
      {{"--root", "/r", "--request-timeout", "-1"}, "--request-timeout"},
      {{"--root", "/r", "--max-per-address", "-1"}, "--max-per-address"},
      {{"--root", "/r", "--send-timeout", "0"}, "--send-timeout"},
      {{"--root", "/r", "--port"}, "--port needs a value"},
      {{"--root", "/r", "--name-encoding", "GBK"},
       "--name-encoding: \"GBK\" is not UTF-8 or CP936"},
      {{"--root", "/r", "--name-encoding"}, "--name-encoding needs a value"},
      {{"--root", "/r", "--verbose"}, "unknown argument --verbose"},
      {{"--root", "/r", "stray"}, "unknown argument stray"}};
  // A failed EXPECT lets the loop go on to the next row; the streamed fragment tells which row
  // failed.
  for (const auto& [args, message] : cases)
    EXPECT_NE(UsageFailure([&] { ParseServerOptions(args); }).find(message), std::string::npos)
        << message;
}

TEST(ManifestOptions, FolderModeAndVersion) {
  const auto s = ParseManifestOptions({"rel", "--mode=1", "--version", "2.0"}).publish;
  EXPECT_EQ(s.root, "rel");
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.version, "2.0");
  // 0 means that no signing was asked for; with --sign-key the default becomes 2, as checked
  // below.
  EXPECT_EQ(s.signingFormat, 0);
  EXPECT_FALSE(s.largeFiles);
  EXPECT_EQ(s.nameEncoding, server::NameEncoding::Utf8);
  // "v" is consumed as the value of --version, which leaves "other" as the one bare argument, so
  // the folder may also follow options.
  const auto d =
      ParseManifestOptions({"--version", "v", "other", "--large-files", "--name-encoding=cp936"})
          .publish;
  EXPECT_EQ(d.root, "other");
  EXPECT_EQ(d.mode, 0);
  EXPECT_TRUE(d.largeFiles);
  EXPECT_EQ(d.nameEncoding, server::NameEncoding::Cp936);
  EXPECT_EQ(ParseManifestOptions({"rel", "--name-encoding", "UTF-8"}).publish.nameEncoding,
            server::NameEncoding::Utf8);
  // 18446744073709551615 is 2^64 - 1, the largest uint64_t. A signed 64-bit parse would stop at
  // 2^63 - 1 and refuse it.
  const auto signing = ParseManifestOptions(
      {"rel", "--sign-key", "k", "--sequence", "18446744073709551615", "--signature-out", "sig"});
  EXPECT_EQ(signing.publish.signingFormat, 2);
  // 0 records that no --block-size was given.
  EXPECT_EQ(signing.publish.signedBlockSize, 0u);
  EXPECT_EQ(signing.signing.keyFile, "k");
  EXPECT_EQ(signing.signing.sequence, UINT64_MAX);
  EXPECT_EQ(signing.signing.validDays, 30);
  EXPECT_EQ(signing.signing.signatureOut, "sig");
  // A sequence of -1 has to be refused, not wrapped to the 2^64 - 1 accepted above. "UTF8" shows
  // that the hyphen is required even though case is not.
  const std::vector<std::pair<Args, std::string>> refused = {
      {{}, "DIR is needed"},
      {{"a", "b"}, "unexpected argument b"},
      {{"a", "--mode", "x"}, "--mode"},
      {{"a", "--port", "1"}, "unexpected argument --port"},
      {{"a", "--name-encoding", "UTF8"}, "--name-encoding: \"UTF8\" is not UTF-8 or CP936"},
      {{"a", "--sign-key", "k", "--signature-out", "s"}, "signing needs"},
      {{"a", "--sign-key", "k", "--sequence", "-1", "--signature-out", "s"}, "--sequence"},
      {{"a", "--sign-key", "k", "--sequence", "1", "--valid-days", "0", "--signature-out", "s"},
       "--valid-days"}};
  for (const auto& [args, message] : refused)
    EXPECT_NE(UsageFailure([&] { ParseManifestOptions(args); }).find(message), std::string::npos)
        << message;
}

// Format 2 unless told otherwise; a block size in bytes or with a suffix.
TEST(ManifestOptions, EnvelopeFormatAndBlockSize) {
  const Args sign{"rel", "--sign-key", "k", "--sequence", "1", "--signature-out", "sig"};
  // Copies the complete signing command line and appends the options under test, so the cases
  // cannot affect one another and a refusal comes from what was appended.
  auto with = [&sign](Args more) {
    Args args = sign;
    args.insert(args.end(), more.begin(), more.end());
    return ParseManifestOptions(args).publish;
  };
  struct Case {
    Args args;
    uint8_t format;
    uint32_t blockSize;
  };
  // A suffix multiplies by a power of 1024, in either case: 64K is 64 * 1024 = 65536, 2k is 2048
  // and 4M is 4 * 2^20 = 2^22. 1024 and 4M are accepted while their neighbours 512 and 8M are
  // refused below.
  const std::vector<Case> cases{{{}, 2, 0},
                                {{"--envelope-format", "1"}, 1, 0},
                                {{"--envelope-format=2"}, 2, 0},
                                {{"--block-size", "1024"}, 2, 1024},
                                {{"--block-size", "64K"}, 2, 65536},
                                {{"--block-size=4M", "--envelope-format", "2"}, 2, 1u << 22},
                                {{"--block-size", "2k"}, 2, 2048}};
  for (const Case& c : cases) {
    const auto s = with(c.args);
    EXPECT_EQ(s.signingFormat, c.format) << c.args.size();
    EXPECT_EQ(s.signedBlockSize, c.blockSize) << c.args.size();
  }
  // Two rows guard against overflow: 4096M is 2^32, which becomes 0 in 32 bits, and
  // 18014398509481984K is 2^54 * 2^10 = 2^64, which becomes 0 in 64 bits. A wrapped 0 would look
  // like no block size at all.
  const std::vector<std::pair<Args, std::string>> refused = {
      {{"--envelope-format", "3"}, "--envelope-format"},
      {{"--envelope-format", "0"}, "--envelope-format"},
      {{"--block-size", "512"}, "--block-size takes a power of two"},
      {{"--block-size", "3000"}, "--block-size takes a power of two"},
      {{"--block-size", "8M"}, "--block-size takes a power of two"},
      {{"--block-size", "4096M"}, "--block-size takes a power of two"},
      {{"--block-size", "18014398509481984K"}, "--block-size takes a power of two"},
      {{"--block-size", "K"}, "--block-size takes a power of two"},
      {{"--block-size", "-1024"}, "--block-size takes a power of two"},
      {{"--block-size", "64KB"}, "--block-size takes a power of two"},
      {{"--envelope-format", "1", "--block-size", "64K"}, "--block-size goes with"}};
  for (const auto& [args, message] : refused)
    EXPECT_NE(UsageFailure([&] { with(args); }).find(message), std::string::npos) << message;
  // Without --sign-key both options are refused, even with values that are valid when signing.
  for (const Args& unsigned_ :
       {Args{"rel", "--envelope-format", "1"}, Args{"rel", "--block-size", "4K"}})
    EXPECT_NE(UsageFailure([&] { ParseManifestOptions(unsigned_); }).find("go with signing"),
              std::string::npos);
}

// A static tree needs signing in format 2; it carries the envelope, so the
// signature file is then optional, and both may be written at once.
TEST(ManifestOptions, StaticOut) {
  const auto alone =
      ParseManifestOptions({"rel", "--sign-key", "k", "--sequence", "3", "--static-out", "www"});
  EXPECT_EQ(alone.signing.staticOut, "www");
  EXPECT_EQ(alone.signing.signatureOut, "");
  EXPECT_EQ(alone.publish.signingFormat, 2);
  const auto both = ParseManifestOptions(
      {"rel", "--sign-key", "k", "--sequence", "3", "--static-out=www", "--signature-out", "sig"});
  EXPECT_EQ(both.signing.staticOut, "www");
  EXPECT_EQ(both.signing.signatureOut, "sig");
  // Without a key the message names --static-out, with or without a sequence. With a key, a
  // missing sequence or the lack of both outputs gives the general "signing needs" text.
  const std::vector<std::pair<Args, std::string>> refused = {
      {{"rel", "--static-out", "www"}, "--static-out publishes a signed release"},
      {{"rel", "--sequence", "3", "--static-out", "www"}, "--static-out publishes a signed"},
      {{"rel", "--sign-key", "k", "--static-out", "www"}, "signing needs"},
      {{"rel", "--sign-key", "k", "--sequence", "3", "--static-out", "www", "--envelope-format",
        "1"},
       "not with --envelope-format 1"},
      {{"rel", "--sign-key", "k", "--sequence", "3"}, "signing needs"}};
  for (const auto& [args, message] : refused)
    EXPECT_NE(UsageFailure([&] { ParseManifestOptions(args); }).find(message), std::string::npos)
        << message;
}

}  // namespace
}  // namespace qv
