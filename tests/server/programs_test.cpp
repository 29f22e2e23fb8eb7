// The two programs as a publisher runs them: output, exit status, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <ctime>
#include <filesystem>

#include "common/wire.h"
#include "raw_client.h"
#include "server/release.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/child_process.h"
#include "support/release.h"
#include "support/script_server.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "upgrade/signed/signature.h"

namespace qv {
namespace {

using test::ChildProcess;
using test::RunProgram;
using test::TempDir;

// The program paths come in as macros. The tests run the executables as child processes and judge
// them by exit status, printed text and what they serve over a socket.
const std::string kManifestProgram = QV_MANIFEST_PROGRAM;
const std::string kServerProgram = QV_SERVER_PROGRAM;

// The port from the server's "listening on a.b.c.d:port" line; 0 when absent.
int PortOf(const std::string& line) {
  const size_t colon = line.find(':', line.find("listening on "));
  return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

TEST(ManifestProgram, PrintsWhatTheServerAnswersACheckWith) {
  TempDir dir;
  test::WriteFiles(dir, test::SampleFiles());
  const auto printed = RunProgram(kManifestProgram, {dir.Path(), "--mode", "1", "--version=4.2"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  // The server in this process gets the same folder, mode and version as the program, so both have
  // to build the same manifest.
  auto options = test::TestOptions(dir.Path());
  options.publish.mode = 1;
  options.publish.version = "4.2";
  server::UpdateServer server(options);
  test::RawClient c(server.Port());
  // The reply block ends in a NUL that the program does not print. Adding the character '\0'
  // appends that byte; adding the literal "\0" would append nothing.
  EXPECT_EQ(c.Ask(0, "").block, printed.out + '\0');
  // The first line is mode, bar, version and CR LF: 1 + 1 + 3 + 2 = 7 characters.
  EXPECT_EQ(printed.out.substr(0, 7), "1|4.2\r\n");
}

TEST(ManifestProgram, RefusesWithTheReasonAndANonZeroStatus) {
  // The folders are kept apart so that a run can meet only the fault it is meant for. This one
  // also holds a valid file: one bad name refuses the whole folder.
  TempDir dir;
  dir.Write("good.txt", "good");
  dir.Write("sub/bad|name.txt", "bad");
  TempDir plain;
  plain.Write("a", "a");
  TempDir stateFile;
  stateFile.Write("a.dll", "a");
  stateFile.Write("a.dll.@_tmp", "half");
  TempDir huge;  // a hole: no disk, and refused before any digest
  // 3 << 30 is 3221225472, the size the message must quote, and lies above the 2 GiB bound of
  // 2147483648. The ull suffix matters, as the shift would overflow a 32-bit int.
  std::filesystem::resize_file(huge.Write("huge.bin", ""), 3ull << 30);
  TempDir emoji;
  // The folder's Chinese name exists in code page 936 and the emoji does not, so the message has
  // to single out one character of the path.
  emoji.Write("数据/😀.dat", "smile");
  // Status 2 means that the command line itself was refused; status 1 means that it was understood
  // but no manifest could be made, as with a missing folder or mode 1 without a version.
  const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
      {{dir.Path()}, 1, "sub/bad|name.txt: the name holds \"|\""},
      {{stateFile.Path()}, 1, "a.dll.@_tmp: the updater keeps a file of this name"},
      {{huge.Path()},
       1,
       "huge.bin: 3221225472 bytes; a file of 2 GiB or more is listed only "
       "with --large-files"},
      {{emoji.Path(), "--name-encoding", "CP936"},
       1,
       "数据/😀.dat: the name holds U+1F600 (😀), which code page 936 lacks"},
      {{plain.Path(), "--mode", "1"}, 1, "mode 1 needs a version"},
      {{plain.Path(), "--name-encoding", "ASCII"}, 2, "--name-encoding"},
      {{plain.Path() + "missing"}, 1, "not a folder"},
      {{plain.Path(), "--mode", "12"}, 2, "--mode"},
      {{plain.Path(), "--colour"}, 2, "unexpected argument --colour"},
      {{}, 2, "usage: quorvane-manifest DIR"}};
  for (const auto& [args, status, message] : cases) {
    const auto r = RunProgram(kManifestProgram, args);
    EXPECT_EQ(r.status, status) << message;
    // A refused run leaves standard output empty, so a redirected manifest is never a partial one.
    EXPECT_EQ(r.out, "") << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// Runs the server program over the release folder and updaters that install into the host folder.
// Start stores the port that Checked connects to, so Start has to come first. The parameter is the
// signal that stops the server; the TEST_F tests share the fixture but have no parameter, so they
// must not call GetParam.
class ServerProgramTest : public ::testing::TestWithParam<int> {
 protected:
  std::unique_ptr<ChildProcess> Start() {
    auto child = std::make_unique<ChildProcess>(
        kServerProgram, std::vector<std::string>{"--root", release.Path(), "--port", "0"});
    // Waiting for this line makes sure that the server has its port before a client connects. With
    // --port 0 the system picks a free one, so it is known only from the log.
    port = PortOf(child->WaitForLine("listening on"));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method has
    // to return the child.
    EXPECT_GT(port, 0) << child->ErrorText();
    return child;
  }

  // Makes a new updater over the same host folder, so a later call compares the release with what
  // an earlier run installed there.
  std::unique_ptr<TQuorvaneUpgrade> Checked() {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", port, host.Path());
    u->ReadTimeout = 20;
    EXPECT_TRUE(u->CheckForUpdates()) << u->ErrorText;
    return u;
  }

  TempDir release;
  TempDir host;
  int port = 0;
};

// Stopped by SIGTERM or SIGINT alike, cleanly.
TEST_P(ServerProgramTest, ServesRepublishesOnHangupAndStopsCleanly) {
  release.Write("app.exe", "v1");
  auto child = Start();
  auto first = Checked();
  EXPECT_EQ(first->PendingCount, 1);
  EXPECT_TRUE(test::RunFromOtherThread(*first)) << first->ErrorText;
  EXPECT_EQ(test::ReadAll(host.Path() + "app.exe"), "v1");

  // One file changes and one is added, after the first updater has installed v1: that makes the
  // two pending files expected below.
  release.Write("app.exe", "v2 is longer");
  release.Write("lib/new.dll", "new");
  child->Signal(SIGHUP);
  // The signal is handled at some later moment in the other process. A check made before this line
  // appears could still get the old manifest, with nothing pending.
  EXPECT_NE(child->WaitForLine("republished"), "");
  auto second = Checked();
  EXPECT_EQ(second->PendingCount, 2);
  EXPECT_TRUE(test::RunFromOtherThread(*second)) << second->ErrorText;
  EXPECT_EQ(test::ReadAll(host.Path() + "lib/new.dll"), "new");

  // Both updaters are still in scope here. The log is searched below for a connection closed by
  // the stop, so destroying them earlier could leave none to close.
  child->Signal(GetParam());
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_NE(child->ErrorText().find(" connected\n"), std::string::npos);
  EXPECT_NE(child->ErrorText().find("closed: server stopping"), std::string::npos);
  EXPECT_NE(child->ErrorText().find("stopped\n"), std::string::npos);
}

// The generator names the two runs Term and Int instead of by index; gtest allows only letters,
// digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Signals, ServerProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST_F(ServerProgramTest, AHangupThatCannotPublishKeepsThePreviousManifest) {
  release.Write("app.exe", "v1");
  auto child = Start();
  // The same client asks before and after the hangup, so the failed republish must also leave an
  // open connection working.
  test::RawClient c(static_cast<uint16_t>(port));
  const std::string before = c.Ask(0, "").block;
  release.Write("bad|name", "x");
  child->Signal(SIGHUP);
  // The line has to name the offending file. Waiting for it also ensures that the next check comes
  // after the attempt and not before it.
  EXPECT_NE(child->WaitForLine("republish failed").find("bad|name"), std::string::npos);
  EXPECT_EQ(c.Ask(0, "").block, before);
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(), 0);
}

// Requests sent together are answered in one turn; each refusal still gets its line.
TEST_F(ServerProgramTest, LogsEveryRefusalOfRequestsSentTogether) {
  release.Write("app.exe", "v1");
  auto child = Start();
  test::RawClient c(static_cast<uint16_t>(port));
  // Both frames go out in one Send, before any reply is read. The release holds only app.exe, so
  // neither name can be served.
  c.Send(test::RequestFrame(1, "first.dll") + test::RequestFrame(1, "second.dll"));
  EXPECT_EQ(c.ReadReply().status, wire::kRefused);
  EXPECT_EQ(c.ReadReply().status, wire::kRefused);
  child->Signal(SIGTERM);
  // The log is read after the child has exited, so a refusal line written late is not missed.
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_NE(child->ErrorText().find("get \"first.dll\" refused"), std::string::npos)
      << child->ErrorText();
  EXPECT_NE(child->ErrorText().find("get \"second.dll\" refused"), std::string::npos)
      << child->ErrorText();
}

// Started with a low soft limit, as many shells give, the server takes what
// its connections need from the hard limit itself and logs it.
TEST(ServerProgram, RaisesItsDescriptorLimitAndSaysSo) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Two descriptors for each of the 100 connections plus 64 make 264, the figure expected in the
  // log line.
  const rlim_t needed = 2 * 100 + 64;
  // A process cannot raise its soft limit above the hard one, so with a lower hard limit there is
  // nothing to test.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < needed)
    GTEST_SKIP() << "the hard limit is below " << needed;
  TempDir dir;
  dir.Write("app.exe", "v1");
  rlimit low = saved;
  // Only the soft limit is lowered. An unprivileged process can raise that again, but could not
  // restore a lowered hard limit.
  low.rlim_cur = 128;
  // A child inherits the limits in force when it starts, so the low limit is set just before the
  // server is launched and put back right after, before other tests can run into it.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ChildProcess server(kServerProgram,
                      {"--root", dir.Path(), "--port", "0", "--max-connections", "100"});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_NE(server.WaitForLine("descriptor limit").find("raised from 128 to 264"),
            std::string::npos)
      << server.ErrorText();
  EXPECT_GT(PortOf(server.WaitForLine("listening on")), 0) << server.ErrorText();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

// Lines of text holding what.
int CountLines(const std::string& text, const std::string& what) {
  int n = 0;
  // Counts occurrences, moving on one character after a match. The result is a number of lines as
  // long as a line holds the phrase at most once.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A hard limit of 64 descriptors, and more silent sockets than fit, from two
// addresses and each under its cap: the connections the descriptors allow
// are the limit, the oldest silent one makes room, and the updater is served.
TEST(ServerProgram, TheDescriptorLimitIsALimitLikeTheOthers) {
  TempDir dir;
  test::WriteFiles(dir, test::SampleFiles());
  // The first argument after the script becomes $0, the server's path, and the rest become "$@".
  // ulimit -n without -S or -H lowers both limits, so the server cannot raise its own again. exec
  // replaces the shell, so signals reach the server itself and Wait gets its exit status.
  ChildProcess server("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", kServerProgram,
                                  "--root", dir.Path(), "--port", "0"});
  // 4096 is the default of --max-connections, far more than 64 descriptors can carry.
  EXPECT_NE(server.WaitForLine("descriptors may be open").find("instead of 4096"),
            std::string::npos)
      << server.ErrorText();
  const int port = PortOf(server.WaitForLine("listening on"));
  ASSERT_GT(port, 0) << server.ErrorText();
  // The clients are held until the test ends; if they were destroyed in the loop, their sockets
  // would close and the limit would never be reached.
  std::vector<std::unique_ptr<test::RawClient>> silent;
  // 80 sockets exceed the 64 descriptors, yet alternating the address puts 40 on each, below the
  // default cap of 64 per address. So it is the descriptor limit that acts and not that cap.
  for (int i = 0; i < 80; ++i)
    silent.push_back(std::make_unique<test::RawClient>(port, 0, i % 2 ? "127.0.0.2" : ""));
  TempDir host;
  // This connection comes after the silent ones, so it is served only if the server makes room for
  // it.
  TQuorvaneUpgrade u("127.0.0.1", port, host.Path());
  u.ReadTimeout = 20;
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  ASSERT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole contents; the file's
  // name is printed instead.
  for (const auto& [name, content] : test::SampleFiles())
    EXPECT_TRUE(test::ReadAll(host.Path() + name) == content) << name;
  server.Signal(SIGTERM);
  server.WaitForLine("stopped");
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_GT(CountLines(server.ErrorText(), "made room for a new connection"), 0);
  // At most a line a second, should the descriptors run out after all.
  EXPECT_LE(CountLines(server.ErrorText(), "accept failed"), 10) << server.ErrorText();
}

TEST(ServerProgram, RefusesToStartWithoutAPublishableFolderOrWithBadArguments) {
  // good stays empty: it serves as the base of a path that does not exist and as the folder for
  // the bad address.
  TempDir dir, good, emoji;
  dir.Write("bad|name", "x");
  emoji.Write("😀", "smile");
  // As with the manifest program, 2 is for a refused command line and 1 for a failure after it.
  // "::1" gives 1: the option parser accepts the text, and the address is refused later.
  const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
      {{"--root", dir.Path(), "--port", "0"}, 1, "bad|name: the name holds"},
      {{"--root", emoji.Path(), "--port", "0", "--name-encoding", "CP936"},
       1,
       "😀: the name holds U+1F600"},
      {{"--root", good.Path() + "missing", "--port", "0"}, 1, "not a folder"},
      {{"--port", "0"}, 2, "--root DIR is needed"},
      {{"--root", good.Path(), "--bind", "::1"}, 1, "::1 is not an IPv4 address"}};
  for (const auto& [args, status, message] : cases) {
    const auto r = RunProgram(kServerProgram, args);
    EXPECT_EQ(r.status, status) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Keygen, then signing with the manifest program: the envelope verifies
// against the printed manifest with the key file to ship, and a server over
// the same folder starts with it and hands it out.
TEST(SigningPrograms, KeygenAndManifestSignAReleaseTheServerServes) {
  // Keys, signature and release live in separate folders, since a file written into dir would
  // become part of the release.
  TempDir keys;
  TempDir dir;
  test::WriteFiles(dir, test::SampleFiles());
  const std::string keyFile = keys.Path() + "vendor.key";
  const auto made = RunProgram(QV_KEYGEN_PROGRAM, {keyFile, "--product", "Demo"});
  ASSERT_EQ(made.status, 0) << made.err;
  // A second run with the same path must fail, so that an existing signing key is not replaced.
  const auto again = RunProgram(QV_KEYGEN_PROGRAM, {keyFile, "--product", "Demo"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  const std::string sig = keys.Path() + "release.sig";
  const auto signedRun = RunProgram(
      kManifestProgram, {dir.Path(), "--mode", "1", "--version", "3", "--sign-key", keyFile,
                         "--sequence", "9", "--valid-days", "2", "--signature-out", sig});
  ASSERT_EQ(signedRun.status, 0) << signedRun.err;
  TrustAnchor anchor;
  std::string reason;
  // No line here writes the kKeyFileName file: keygen leaves it beside the signing key, and it is
  // what updater and server check against.
  ASSERT_TRUE(LoadTrustAnchor(keys.Path() + kKeyFileName, anchor, reason)) << reason;
  SignatureEnvelope envelope;
  ASSERT_TRUE(ParseEnvelope(test::ReadAll(sig), envelope));
  EXPECT_EQ(envelope.Sequence, 9u);
  EXPECT_EQ(envelope.Format, 2);
  // VerifyRelease returns the reason for a refusal, so an empty string means that the release
  // verifies.
  EXPECT_EQ(
      VerifyRelease(envelope, signedRun.out, anchor, 0, {}, ManifestEntryCount(signedRun.out)), "");
  // Read after signing, so it is no earlier than the signing time. An expiry two days after
  // signing is then at most now + 172800. The upper bound allows 60 seconds more, and the lower
  // one, a single day, leaves ample time for a slow run.
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_GT(envelope.Expiry, now + 86400);
  EXPECT_LE(envelope.Expiry, now + 2 * 86400 + 60);

  // Mode and version have to be repeated as signed, because they are in the manifest's first line
  // and so covered by the signature.
  ChildProcess server(kServerProgram,
                      {"--root", dir.Path(), "--port", "0", "--mode", "1", "--version", "3",
                       "--signature", sig, "--key", keys.Path() + kKeyFileName});
  const int port = PortOf(server.WaitForLine("listening on"));
  ASSERT_GT(port, 0) << server.ErrorText();
  test::RawClient c(static_cast<uint16_t>(port));
  ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);
  EXPECT_EQ(c.Ask(cmdSignature, "").block, test::ReadAll(sig));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);

  // Another version than the one signed: the server does not start.
  const auto refused =
      RunProgram(kServerProgram, {"--root", dir.Path(), "--port", "0", "--mode", "1", "--version",
                                  "4", "--signature", sig, "--key", keys.Path() + kKeyFileName});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("does not match"), std::string::npos) << refused.err;
}

// Each format, and a block size asked for, is what the envelope carries, and
// the server starts with it.
TEST(SigningPrograms, TheEnvelopeFormatAndBlockSizeAskedForAreSigned) {
  TempDir keys;
  TempDir dir;
  test::WriteFiles(dir, test::SampleFiles());
  const std::string keyFile = keys.Path() + "vendor.key";
  ASSERT_EQ(RunProgram(QV_KEYGEN_PROGRAM, {keyFile, "--product", "Demo"}).status, 0);
  const std::string sig = keys.Path() + "release.sig";
  struct Case {
    std::vector<std::string> args;
    uint8_t format;
    uint32_t blockSize;  // of every file, 0 for format 1
  };
  const std::vector<Case> cases{{{"--envelope-format", "1"}, 1, 0},
                                {{"--block-size", "8K"}, 2, 8192},
                                {{"--envelope-format", "2", "--block-size", "1024"}, 2, 1024}};
  for (const Case& c : cases) {
    // The last argument names the case in a failure: "1", "8K" or "1024".
    SCOPED_TRACE(c.args.back());
    // The same key, sequence and output path serve in every round, so the signature file is
    // replaced and must be read before the next one.
    std::vector<std::string> args{dir.Path(), "--sign-key",      keyFile, "--sequence",
                                  "1",        "--signature-out", sig};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunProgram(kManifestProgram, args);
    ASSERT_EQ(run.status, 0) << run.err;
    SignatureEnvelope envelope;
    ASSERT_TRUE(ParseEnvelope(test::ReadAll(sig), envelope));
    EXPECT_EQ(envelope.Format, c.format);
    EXPECT_EQ(envelope.EntryCount(), ManifestEntryCount(run.out));
    for (const SignedBlocks& b : envelope.Blocks) EXPECT_EQ(b.BlockSize, c.blockSize);
    // Mode and version are left out on both sides, so server and manifest program use the same
    // defaults.
    ChildProcess server(kServerProgram, {"--root", dir.Path(), "--port", "0", "--signature", sig,
                                         "--key", keys.Path() + kKeyFileName});
    const int port = PortOf(server.WaitForLine("listening on"));
    ASSERT_GT(port, 0) << server.ErrorText();
    test::RawClient client(static_cast<uint16_t>(port));
    ASSERT_EQ(client.Ask(cmdCheck, "").status, 0);
    // Block hashes can be asked for only when the envelope is in format 2. With format 1 the
    // server still starts and answers the check, but refuses this request.
    EXPECT_EQ(client.Ask(cmdBlockHashes, "lib\\core.dll").status,
              c.format == 2 ? wire::kFileOk : wire::kRefused);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
  }
  // 3K is 3072, which is not a power of two; the refusal counts as bad usage, hence status 2.
  const auto bad =
      RunProgram(kManifestProgram, {dir.Path(), "--sign-key", keyFile, "--sequence", "1",
                                    "--signature-out", sig, "--block-size", "3K"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--block-size takes a power of two"), std::string::npos) << bad.err;
}

// --static-out without --signature-out: the tree's release object carries
// the very manifest the program prints and a server serves, the pointer is
// written, and what the tree cannot be made from is refused as usage.
TEST(SigningPrograms, StaticOutPublishesTheReleaseItPrints) {
  TempDir keys;
  TempDir dir;
  test::WriteFiles(dir, test::SampleFiles());
  const std::string keyFile = keys.Path() + "vendor.key";
  ASSERT_EQ(RunProgram(QV_KEYGEN_PROGRAM, {keyFile, "--product", "Demo"}).status, 0);
  // The folder is not created here, so the program has to make it. It lies outside the release
  // folder, so the tree is not listed in its own manifest.
  const std::string out = keys.Path() + "www";
  const auto run =
      RunProgram(kManifestProgram, {dir.Path(), "--mode", "1", "--version", "5", "--sign-key",
                                    keyFile, "--sequence", "4", "--static-out", out});
  ASSERT_EQ(run.status, 0) << run.err;
  // A client starts at "current", which holds the hex name of a file under "releases"; that file
  // carries manifest, envelope and objects together.
  const auto hex = wire::ParseStaticPointer(test::ReadAll(out + "/current"));
  ASSERT_TRUE(hex);
  // The release's name is reported on standard error, since standard output carries the manifest
  // and nothing else.
  EXPECT_NE(run.err.find(*hex), std::string::npos) << run.err;
  const auto release = wire::ParseStaticRelease(test::ReadAll(out + "/releases/" + *hex));
  ASSERT_TRUE(release);
  EXPECT_EQ(release->manifest, run.out);
  SignatureEnvelope envelope;
  ASSERT_TRUE(ParseEnvelope(release->envelope, envelope));
  EXPECT_EQ(envelope.Sequence, 4u);
  EXPECT_EQ(release->objects.size(), ManifestEntryCount(run.out));

  // The first round signs but asks for format 1; the second has no extra options and therefore no
  // key either. Both are refused, for different reasons, with a message that names --static-out.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--envelope-format", "1"}, std::vector<std::string>{}}) {
    std::vector<std::string> args{dir.Path(), "--static-out", out};
    if (!extra.empty()) {
      args.insert(args.end(), {"--sign-key", keyFile, "--sequence", "5"});
      args.insert(args.end(), extra.begin(), extra.end());
    }
    const auto refused = RunProgram(kManifestProgram, args);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("--static-out"), std::string::npos) << refused.err;
  }
  // The pointer still names the release published above, so a refused run has not switched clients
  // to another one.
  EXPECT_EQ(wire::ParseStaticPointer(test::ReadAll(out + "/current")), hex);
}

// Code page 936 names: the printed manifest, the envelope, the static tree
// and the server started with the same option list the same bytes, and the
// server sends the file asked for by them.
TEST(SigningPrograms, Cp936NamesAreTheSameEverywhereTheUpdaterMeetsThem) {
  TempDir keys;
  TempDir dir;
  dir.Write("数据/关卡1.dat", "level one");
  dir.Write("readme.txt", "read me");
  // The same path as the updater gets it: two bytes for each Chinese character and a backslash
  // where the disk path has a slash. The literal is split before "1.dat" because a hex escape
  // takes in every hex digit that follows, and \xA81 would be one escape too large for a char.
  const std::string gbkName =
      "\xCA\xFD\xBE\xDD\\\xB9\xD8\xBF\xA8"
      "1.dat";
  const std::string keyFile = keys.Path() + "vendor.key";
  ASSERT_EQ(RunProgram(QV_KEYGEN_PROGRAM, {keyFile, "--product", "Demo"}).status, 0);
  const std::string sig = keys.Path() + "release.sig";
  const std::string out = keys.Path() + "www";
  const auto run = RunProgram(kManifestProgram,
                              {dir.Path(), "--name-encoding", "CP936", "--sign-key", keyFile,
                               "--sequence", "1", "--signature-out", sig, "--static-out", out});
  ASSERT_EQ(run.status, 0) << run.err;
  // Mode 0 and an empty version leave "0|" on the first line. readme.txt is listed before the
  // Chinese name although it was written second, and the index used on the tree's objects below
  // relies on that order.
  EXPECT_EQ(run.out, "0|\r\n" + test::EntryLine("readme.txt", "read me") + "\r\n" +
                         test::EntryLine(gbkName, "level one") + "\r\n");

  TrustAnchor anchor;
  std::string reason;
  ASSERT_TRUE(LoadTrustAnchor(keys.Path() + kKeyFileName, anchor, reason)) << reason;
  SignatureEnvelope envelope;
  ASSERT_TRUE(ParseEnvelope(test::ReadAll(sig), envelope));
  EXPECT_EQ(VerifyRelease(envelope, run.out, anchor, 0, {}, 2), "");
  const auto hex = wire::ParseStaticPointer(test::ReadAll(out + "/current"));
  ASSERT_TRUE(hex);
  const auto tree = wire::ParseStaticRelease(test::ReadAll(out + "/releases/" + *hex));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->manifest, run.out);
  // Signature file and static tree come from one run and have to carry the same envelope, byte for
  // byte.
  EXPECT_EQ(tree->envelope, test::ReadAll(sig));
  ASSERT_EQ(tree->objects.size(), 2u);
  EXPECT_EQ(tree->objects[1].name, gbkName);

  // The server needs the same --name-encoding: with UTF-8 names its manifest would have other
  // bytes than the signed one.
  ChildProcess server(kServerProgram,
                      {"--root", dir.Path(), "--port", "0", "--name-encoding", "CP936",
                       "--signature", sig, "--key", keys.Path() + kKeyFileName});
  const int port = PortOf(server.WaitForLine("listening on"));
  ASSERT_GT(port, 0) << server.ErrorText();
  test::RawClient c(static_cast<uint16_t>(port));
  EXPECT_EQ(c.Ask(cmdCheck, "").block, run.out + '\0');
  // The request uses the bytes listed in the manifest, which the server has to map back to the
  // file's UTF-8 name on disk.
  const auto file = c.Ask(cmdGetFile, gbkName);
  EXPECT_EQ(file.status, wire::kFileOk);
  EXPECT_EQ(file.block, "level one");
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace qv
