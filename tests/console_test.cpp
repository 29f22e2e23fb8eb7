// quorvane-update as scripts run it: the real executable against the real
// server and a scripted one, its exit codes, its JSON events, its terminal
// and pipe output, stops by signal and the folder lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/wire.h"
#include "platform/text_encoding.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/child_process.h"
#include "support/json_object.h"
#include "support/release.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/terminal_run.h"
#include "upgrade/digest/chunk_hasher.h"

namespace qv {
namespace {

using test::FakeRelease;
using test::JsonObject;
using test::ReadAll;
using test::RunProgram;
using test::RunResult;
using test::ScriptConn;
using test::ScriptServer;
using test::TempDir;

// The same tests run against another build of the program: QV_CONSOLE_EXE
// names it and QV_CONSOLE_RUNNER starts it (the Windows build under wine,
// which sees this system's folders on drive Z:).
std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset, so the fallback applies in both cases.
  return value && *value ? value : fallback;
}
// The quoted name is the environment variable, the bare one a path compiled in by the build. The
// variable wins.
const std::string kExe = Setting("QV_CONSOLE_EXE", QV_CONSOLE_EXE);
const std::string kRunner = Setting("QV_CONSOLE_RUNNER", "");
// These constants are initialised from top to bottom, so this one must stay below kRunner, which
// it reads, and above kIniName and kWindowExe, which read it.
const bool kEmulated = !kRunner.empty();

// What starts the program, and its arguments with the program in front when
// a runner starts it.
const std::string& Launcher() { return kEmulated ? kRunner : kExe; }
std::vector<std::string> LaunchArgs(std::vector<std::string> args) {
  if (kEmulated) args.insert(args.begin(), kExe);
  return args;
}
RunResult RunExe(const std::vector<std::string>& args) {
  return RunProgram(Launcher(), LaunchArgs(args));
}
// The window's settings file: its program's name with the last four
// characters made ".ini" ("QuorvaneUpgrade.exe" on Windows).
const std::string kIniName = kEmulated ? "QuorvaneUpgrade.ini" : "QuorvaneUpg.ini";
// A folder of this system as the program is given it and names it.
std::string AsSeen(const std::string& path) { return kEmulated ? "Z:" + path : path; }

// A macro and not a function, because GTEST_SKIP returns from the function it is expanded in.
// Inside a helper it would leave just the helper, and the test would go on.
#define SKIP_WHEN_EMULATED(why) \
  if (kEmulated) GTEST_SKIP() << why

#ifdef QV_WINDOW_EXE
// The window beside the console: under a runner, QV_WINDOW_EXE names that
// build's window (QuorvaneUpgrade.exe, started by the same runner, which
// needs a display); without it the cases that start the window skip.
const std::string kWindowExe = Setting("QV_WINDOW_EXE", kEmulated ? "" : QV_WINDOW_EXE);

#define SKIP_WITHOUT_WINDOW() \
  if (kWindowExe.empty()) GTEST_SKIP() << "no window of this build: set QV_WINDOW_EXE"

// The window in a folder as it ships (with the DLLs beside it under a
// runner), told to run unattended and headless where it can be.
std::string PlaceWindow(const TempDir& dir) {
  const std::filesystem::path from(kWindowExe);
  const std::string exe = dir.Path() + (kEmulated ? "QuorvaneUpgrade.exe" : "QuorvaneUpgrade");
  // copy_file fails when the target exists, so a folder can take the window once. The tests place
  // it once and then start that copy as often as they need.
  std::filesystem::copy_file(from, exe);
  if (kEmulated)
    for (const auto& entry : std::filesystem::directory_iterator(from.parent_path()))
      if (entry.path().extension() == ".dll")
        std::filesystem::copy_file(entry.path(), dir.Path() + entry.path().filename().string());
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QUORVANE_UNATTENDED", "1", 1);
  // Both variables were set in the test process itself: the window inherits them, and they stay
  // set for programs started later by the same process.
  return exe;
}
// The window gets no folder argument, which is why PlaceWindow first copies it into the folder
// that it is to update.
RunResult RunWindow(const std::string& exe) {
  return kEmulated ? RunProgram(kRunner, {exe}) : RunProgram(exe, {});
}
#endif

// A server whose first check waits until its client goes, holding the
// folder meanwhile; later checks hear that nothing is listed.
std::function<void(ScriptConn&)> FirstCheckWaits(std::atomic<bool>& checking) {
  // The flag is captured by reference and used from the server's side, so a test must declare it
  // before the server for it to outlive the handler.
  return [&checking](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    if (!conn.ReadRequest(cmd, text)) return;
    // exchange sets the flag and returns its old value in one step. The first check sees false and
    // goes on to wait; a later one sees true and is answered at once. The same flag tells the test
    // that the first client has reached its check.
    if (checking.exchange(true)) return conn.Send(test::CheckReply(0, "2|nothing"));
    conn.WaitForClose();
  };
}

// Bounded wait for something another process or thread does.
bool Eventually(const std::function<bool()>& done) {
  // 6000 rounds of 10 ms give about a minute, plus the time done() takes. The condition is tested
  // before the first sleep, so a state already reached costs no wait, and false means that time
  // ran out.
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// extra is appended as it is, so its entries land in the same section and must bring their own
// "\r\n".
std::string IniText(int port, const std::string& extra = "") {
  return "[UpgradeConfig]\r\nServerHost=127.0.0.1\r\nServerPort=" + std::to_string(port) +
         "\r\nReadTimeout=30\r\n" + extra;
}

// Keeps the order of the output and returns an empty list when no such event was printed, so
// callers check the size before they rely on an element.
std::vector<JsonObject> Events(const std::string& out, const char* name) {
  std::vector<JsonObject> found;
  for (const JsonObject& e : test::ParseJsonLines(out))
    if (e.at("event") == name) found.push_back(e);
  return found;
}

// GoogleTest builds a new fixture object for each test, so host is not shared between tests.
// Within one test the calls of Run do share it, which is how a second run meets the files and
// settings that the first one left.
class ConsoleTest : public ::testing::Test {
 protected:
  RunResult Run(std::vector<std::string> args) {
    args.push_back("--folder");
    args.push_back(AsSeen(host.Path()));
    return RunExe(args);
  }
  std::string Ini() const { return host.Path() + kIniName; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(host.Path() + name); }

  // Names are appended to host.Path() without a separator, here and throughout the tests, so the
  // path has to end in one.
  TempDir host;
};

// --- Usage ----------------------------------------------------------------

struct UsageCase {
  std::vector<std::string> args;
  int status;
  const char* text;  // in standard output (status 0) or standard error
};

class ConsoleUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ConsoleUsageTest, EndsWithItsCodeAndSaysWhy) {
  // RunExe and not the fixture's Run: these cases need the whole argument list to themselves, and
  // an added --folder would change what is being tested.
  const RunResult r = RunExe(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  const std::string& where = GetParam().status == 0 ? r.out : r.err;
  EXPECT_NE(where.find(GetParam().text), std::string::npos) << where;
}

// The texts are fragments searched for in the output, so the wording around them is free to
// change. The version case pins the major number and leaves the rest open.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleUsageTest,
    ::testing::Values(UsageCase{{"--help"}, 0, "Usage: quorvane-update check|run"},
                      UsageCase{{"--version"}, 0, "quorvane-update 1."},
                      UsageCase{{}, 2, "no command"}, UsageCase{{"update"}, 2, "unknown command"},
                      UsageCase{{"check", "run"}, 2, "more than one command"},
                      UsageCase{{"check", "--bogus"}, 2, "unknown option --bogus"},
                      UsageCase{{"check", "--folder"}, 2, "--folder needs a folder"},
                      UsageCase{{"check", "--folder", "/nonexistent/qv"}, 2, "no such folder"},
                      UsageCase{{"run", "--json", "--quiet"}, 2, "exclude each other"}));

TEST_F(ConsoleTest, AFolderWithoutSettingsFileNeedsSettingsOnTheCommandLine) {
  const RunResult r = Run({"check", "--json"});
  EXPECT_EQ(r.status, 2);
  const auto errors = Events(r.out, "error");
  ASSERT_EQ(errors.size(), 1u);
  // JsonObject hands numbers out as text, so codes, sizes and counts are compared with strings
  // here and in the tests below.
  EXPECT_EQ(errors[0].at("code"), "2");
  EXPECT_NE(errors[0].at("text").find(AsSeen(Ini()) + " not found"), std::string::npos);
}

TEST_F(ConsoleTest, WithoutFolderTheProgramsOwnFolderMustBeAProgramFolder) {
  SKIP_WHEN_EMULATED("the Windows build needs its libraries beside it");
  // The copy makes the test folder the program's own folder, so the default can be tried without
  // touching the build directory.
  const std::string exe = host.Path() + "quorvane-update";
  std::filesystem::copy_file(kExe, exe);
  // Settings alone do not make a program folder: a packaged copy in
  // /usr/bin must never update /usr/bin.
  RunResult r = RunProgram(exe, {"check", "-ServerHost=127.0.0.1", "-ServerPort=1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--folder"), std::string::npos) << r.err;

  // With a settings file beside the program the same folder is accepted, and --folder is no longer
  // needed.
  ScriptServer server(test::Serve({"2|nothing", {}}));
  host.Write(kIniName, IniText(server.Port()));
  // Planted to show that the program clears this leftover beside itself even on a check that finds
  // nothing to update.
  host.Write("quorvane-update.bak", "left over");
  r = RunProgram(exe, {"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Equality with one whole frame, command 0 and no text, also shows that nothing else was sent.
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
  EXPECT_FALSE(Exists("quorvane-update.bak"));
}

TEST_F(ConsoleTest, SettingsArgumentsSwitchTheSettingsFileOffAsInTheWindow) {
  ScriptServer server(test::Serve({"2|nothing", {}}));
  host.Write(kIniName, IniText(1));  // port 1: would fail
  const RunResult r =
      Run({"check", "-ServerHost=127.0.0.1", "-ServerPort=" + std::to_string(server.Port())});
  EXPECT_EQ(r.status, 0) << r.err;
  // The frame reached the server on the port from the command line, so the port in the settings
  // file played no part.
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
}

// --- Against the real server --------------------------------------------

class ConsoleServerTest : public ConsoleTest {
 protected:
  // The settings file is written last because the port is known once the server exists. A test
  // that needs further entries has to write its own file after this call, or it would be
  // overwritten. Tests fill the release folder before they call it.
  void Serve(int mode = 0, const std::string& version = {}) {
    auto options = test::TestOptions(release.Path());
    options.publish.mode = mode;
    options.publish.version = version;
    server = std::make_unique<server::UpdateServer>(options);
    host.Write(kIniName, IniText(server->Port(), "AppName=Host\r\n"));
  }
  void ExpectHostHolds(const test::Files& files) const {
    for (const auto& [name, content] : files)
      EXPECT_EQ(ReadAll(host.Path() + name), content) << name;
  }

  TempDir release;
  // Declared after release, so it is destroyed first and the folder it serves outlives it.
  std::unique_ptr<server::UpdateServer> server;
};

TEST_F(ConsoleServerTest, CheckSaysWhatIsPendingAndWritesNothing) {
  test::WriteFiles(release, test::SampleFiles());
  Serve();
  // Kept for a comparison byte for byte: a check must add no entry such as IsUpgrade, and app.exe
  // must not appear in the folder either.
  const std::string iniBefore = ReadAll(Ini());
  const RunResult r = Run({"check"});
  EXPECT_EQ(r.status, 20) << r.err;
  EXPECT_NE(r.out.find("6 updates pending:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  lib\\core.dll  293.0 KiB\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll(Ini()), iniBefore);
  EXPECT_FALSE(Exists("app.exe"));
}

TEST_F(ConsoleServerTest, RunUpdatesEveryFileRecordsIsUpgradeAndThenIsUpToDate) {
  const test::Files files = test::SampleFiles();
  test::WriteFiles(release, files);
  Serve(1, "2.0");
  RunResult r = Run({"run"});
  EXPECT_EQ(r.status, 10) << r.err;
  ExpectHostHolds(files);
  EXPECT_EQ(ReadAll(host.Path() + "AppVersion"), "2.0\r\n");
  const std::string ini = ReadAll(Ini());
  // The new entry is expected directly behind the last existing one, so the file is extended in
  // place and the lines already there are kept.
  EXPECT_NE(ini.find("AppName=Host\r\nIsUpgrade=True\r\n"), std::string::npos) << ini;
  EXPECT_NE(r.out.find("Updated 6 files.\n"), std::string::npos) << r.out;

  // Same server, same folder: the files now match the manifest. Scripts can tell the two outcomes
  // apart by status, 10 for files updated and 0 for nothing to do.
  r = Run({"run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Up to date.\n");
  r = Run({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ConsoleServerTest, JsonEventsFollowTheRunFileByFile) {
  const test::Files files = {{"a.txt", "abc"}, {"sub/b.bin", std::string(200000, 'b')}};
  test::WriteFiles(release, files);
  Serve();
  const RunResult r = Run({"run", "--json"});
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_TRUE(IsValidUtf8(r.out));
  const std::vector<JsonObject> events = test::ParseJsonLines(r.out);
  // The events at fixed positions are read next, so an output that is too short has to end the
  // test here and not run past the end of the vector.
  ASSERT_GE(events.size(), 9u);
  EXPECT_EQ(events[0],
            (JsonObject{{"event", "checked"}, {"pending", "2"}, {"bytes_total", "200003"}}));
  EXPECT_EQ(
      events[1],
      (JsonObject{{"event", "pending"}, {"index", "0"}, {"file", "a.txt"}, {"bytes_total", "3"}}));
  EXPECT_EQ(events[2], (JsonObject{{"event", "pending"},
                                   {"index", "1"},
                                   {"file", "sub\\b.bin"},
                                   {"bytes_total", "200000"}}));
  // Per file: started at 0, progress that only grows, finished at its size.
  size_t i = 3;
  // Sum of the files already finished. bytes_received counts across the whole run while bytes_done
  // restarts per file: the second file starts at 0 done and 3 received, and ends at 200000 done
  // and 200003 received.
  int64_t received = 0;
  for (int file = 0; file < 2; ++file) {
    const int64_t total = file == 0 ? 3 : 200000;
    ASSERT_EQ(events[i].at("event"), "file_started");
    EXPECT_EQ(events[i].at("index"), std::to_string(file));
    EXPECT_EQ(events[i].at("bytes_done"), "0");
    EXPECT_EQ(events[i].at("bytes_received"), std::to_string(received));
    int64_t done = 0;
    for (++i; events[i].at("event") == "progress"; ++i) {
      const int64_t now = std::stoll(events[i].at("bytes_done"));
      // Strictly greater, so a progress event that repeats the previous count, or one that reports
      // 0 after the start, is an error.
      EXPECT_GT(now, done);
      EXPECT_EQ(std::stoll(events[i].at("bytes_received")), received + now);
      EXPECT_EQ(events[i].at("bytes_total"), std::to_string(total));
      done = now;
    }
    // The last progress event must already have reached the full size before file_finished
    // appears.
    EXPECT_EQ(done, total);
    received += total;
    EXPECT_EQ(events[i], (JsonObject{{"event", "file_finished"},
                                     {"index", std::to_string(file)},
                                     {"file", file == 0 ? "a.txt" : "sub\\b.bin"},
                                     {"bytes_done", std::to_string(total)},
                                     {"bytes_total", std::to_string(total)},
                                     {"bytes_received", std::to_string(received)}}));
    ++i;
  }
  // One event must be left after both files, so nothing can follow the closing one.
  ASSERT_EQ(i + 1, events.size());
  // Without an old copy every body byte comes over the wire.
  EXPECT_EQ(events[i], (JsonObject{{"event", "finished"},
                                   {"code", "10"},
                                   {"outcome", "updated"},
                                   {"updated", "2"},
                                   {"wire_bytes", "200003"},
                                   {"reused_bytes", "0"}}));
}

// An old copy with one spot changed: the finished event tells what came over
// the wire from what the copy supplied, while bytes_received still counts
// the file whole.
TEST_F(ConsoleServerTest, FinishedTellsTheWireFromTheReusedBytes) {
  std::string body(1 << 20, '\0');
  uint32_t seed = 7;
  // A generator with a fixed seed gives the same bytes on every run. Unsigned overflow wraps by
  // definition, and the top byte of the state is used because the low bits of such a generator
  // repeat quickly. Varied content matters: with uniform bytes, one part of the old copy could
  // stand in for another.
  for (char& c : body) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::WriteFiles(release, {{"big.bin", body}});
  std::string old = body;
  // Replaces 100 bytes with 100 others, so the length and every later offset stay the same.
  old.replace(500000, 100, std::string(100, 'x'));
  host.Write("big.bin", old);
  Serve();
  // Serve has just written a settings file without DeltaUpdates, so this one has to come after it.
  host.Write(kIniName, IniText(server->Port(), "DeltaUpdates=true\r\n"));
  const RunResult r = Run({"run", "--json"});
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_EQ(ReadAll(host.Path() + "big.bin"), body);
  const auto finished = Events(r.out, "finished");
  ASSERT_EQ(finished.size(), 1u);
  const int64_t wire = std::stoll(finished[0].at("wire_bytes"));
  const int64_t reused = std::stoll(finished[0].at("reused_bytes"));
  EXPECT_GT(wire, 0);
  // The changed spot is 100 bytes, but more than that may travel, so the limit is loose: under
  // 65536 bytes on the wire, and at least 1048576 - 65536 = 983040 reused. A full download would
  // break both limits.
  EXPECT_LT(wire, int64_t{64} << 10) << r.out;
  EXPECT_GE(reused, int64_t{(1 << 20) - (64 << 10)}) << r.out;
  // The reuse does not show here: the count is the full 1048576, as if the file had arrived whole.
  EXPECT_EQ(Events(r.out, "file_finished").at(0).at("bytes_received"), std::to_string(1 << 20));
}

TEST_F(ConsoleServerTest, PipeOutputIsOneLinePerFileAndQuietIsSilent) {
  test::WriteFiles(release, {{"big.bin", std::string(100000, 'x')}});
  Serve();
  RunResult r = Run({"run"});
  EXPECT_EQ(r.status, 10) << r.err;
  // Standard output is a pipe here, so neither a carriage return nor an escape sequence may
  // appear.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // rfind with position 0 tests for a prefix. The transfer rate differs from run to run, so the
  // output is checked up to it and again from "/s" on. 100000 / 1024 gives the 97.7 KiB.
  EXPECT_EQ(r.out.rfind("1 update pending:\n  big.bin  97.7 KiB\n[1/1] big.bin  97.7 KiB  ", 0), 0u)
      << r.out;
  EXPECT_NE(
      r.out.find("/s  done\nUpdated 1 file.\nReceived 97.7 KiB, reused 0 B from local copies.\n"),
      std::string::npos)
      << r.out;

  // With the file gone there is an update to make again. Otherwise the quiet run would end with 0
  // and show nothing about silence during a download.
  std::filesystem::remove(host.Path() + "big.bin");
  r = Run({"run", "--quiet"});
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(ConsoleServerTest, TerminalOutputRedrawsOneBarLinePerFile) {
  SKIP_WHEN_EMULATED("wine draws its own console on a terminal");
  test::WriteFiles(release, {{"big.bin", std::string(100000, 'x')}, {"small.txt", "s"}});
  Serve();
  const test::TerminalResult r =
      test::RunOnTerminal(Launcher(), LaunchArgs({"run", "--folder", AsSeen(host.Path())}), 100);
  EXPECT_EQ(r.status, 10) << r.screen;
  // Redrawn in place: each drawing returns to the line's start and clears it.
  EXPECT_NE(r.screen.find("\r\x1b[K[1/2] big.bin [--------------------]   0%  0 B / 97.7 KiB"),
            std::string::npos)
      << r.screen;
  EXPECT_NE(r.screen.find("\r\x1b[K[1/2] big.bin [####################] 100%  97.7 KiB / "
                          "97.7 KiB  "),
            std::string::npos)
      << r.screen;
  EXPECT_NE(r.screen.find("\r\x1b[K[2/2] small.txt [####################] 100%  1 B / 1 B"),
            std::string::npos);
  EXPECT_NE(r.screen.find("Updated 2 files."), std::string::npos);
  EXPECT_NE(r.screen.find("Received 97.7 KiB, reused 0 B from local copies."), std::string::npos);
  // No drawing is wider than the terminal.
  size_t start = 0;
  // Cuts the screen text at "\r" as well as "\n", because a redraw starts with a carriage return
  // and is a line of its own on the screen.
  while (start < r.screen.size()) {
    size_t end = r.screen.find_first_of("\r\n", start);
    if (end == std::string::npos) end = r.screen.size();
    std::string line = r.screen.substr(start, end - start);
    // The clear sequence is three bytes that take up no column, so it is removed before measuring.
    // The names are ASCII, so bytes and columns agree for the rest.
    if (line.rfind("\x1b[K", 0) == 0) line.erase(0, 3);
    // Strictly below 100: a drawing leaves the last column free, as ProgressLine does with 79
    // characters on 80 columns.
    EXPECT_LT(line.size(), 100u) << line;
    start = end + 1;
  }
}

TEST_F(ConsoleServerTest, TheWindowAndTheConsoleLeaveTheSameFilesAndTheSameIni) {
#ifdef QV_WINDOW_EXE
  SKIP_WITHOUT_WINDOW();
  const test::Files files = test::SampleFiles();
  test::WriteFiles(release, files);
  Serve(1, "2.0");
  TempDir windowHost;
  const std::string settings =
      IniText(server->Port(), "AutoUpgrade=True\r\nAutoExit=True\r\nAppName=Host\r\n");
  // Both folders start with identical settings, since the settings files are compared at the end.
  // The outdated readme has to be replaced, and keep.txt, which the release does not list, has to
  // survive.
  for (const TempDir* dir : {&host, &windowHost}) {
    dir->Write(kIniName, settings);
    dir->Write("readme.txt", "an old readme");
    dir->Write("keep.txt", "not in the release");
  }
  const RunResult window = RunWindow(PlaceWindow(windowHost));
  // The two programs report success differently, 0 from the window and 10 from the console. What
  // must agree is what they leave in the folder.
  EXPECT_EQ(window.status, 0) << window.err;
  const RunResult console = Run({"run"});
  EXPECT_EQ(console.status, 10) << console.err;
  for (const auto& [name, content] : files)
    EXPECT_EQ(ReadAll(windowHost.Path() + name), ReadAll(host.Path() + name)) << name;
  for (const std::string& name : {kIniName, std::string("AppVersion"), std::string("keep.txt")})
    EXPECT_EQ(ReadAll(windowHost.Path() + name), ReadAll(host.Path() + name)) << name;
  // The comparison above would also pass if neither program had recorded the upgrade, so the entry
  // itself is checked once.
  EXPECT_NE(ReadAll(Ini()).find("IsUpgrade=True"), std::string::npos);
#else
  GTEST_SKIP() << "built without the window";
#endif
}

TEST_F(ConsoleServerTest, TheHostProgramsStartAfterARunUnlessTurnedOff) {
  SKIP_WHEN_EMULATED("the host program is a shell script");
  test::WriteFiles(release, {{"app.bin", "v2"}});
  Serve();
  host.Write(kIniName, IniText(server->Port(), "AutoRunApps=run.sh\r\n"));
  // The script writes beside itself, to run.sh.out, which leaves proof that it ran and not merely
  // that an event announced it.
  host.Write("run.sh", "#!/bin/sh\necho ran > \"$0.out\"\n");
  ::chmod((host.Path() + "run.sh").c_str(), 0755);

  RunResult r = Run({"check", "--json"});
  EXPECT_EQ(r.status, 20);
  EXPECT_TRUE(Events(r.out, "started").empty());

  r = Run({"run", "--json", "--no-autorun"});
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_TRUE(Events(r.out, "started").empty());

  // Makes the folder outdated again, because the previous run has already brought it up to date.
  std::filesystem::remove(host.Path() + "app.bin");
  r = Run({"run", "--json"});
  EXPECT_EQ(r.status, 10) << r.err;
  const auto started = Events(r.out, "started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at("program"), host.Path() + "run.sh");
  // The script runs on its own once started and may finish after the updater has returned, so its
  // output is polled for.
  EXPECT_TRUE(Eventually([&] { return ReadAll(host.Path() + "run.sh.out") == "ran\n"; }));

  // Up to date: nothing was started, so nothing is started at the end.
  r = Run({"run", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Events(r.out, "started").empty());
}

// --- Every failure and its code, against the scripted server -------------

struct FailureCase {
  const char* name;
  const char* command;
  // Makes a handler for its case, so a server is built when the case runs and not when the table
  // is.
  std::function<ScriptServer::Handler()> handler;  // none: nothing listens
  // Runs after the settings file is written and directly before the program starts; null when the
  // folder needs nothing special.
  std::function<void(const TempDir&)> prepare;
  // Expected three times over: as exit status, in the error event and in the finished event.
  int code;
  const char* text;
};

std::string Manifest(const std::string& name, const std::string& content) {
  return "0|1.0\r\n" + test::EntryLine(name, content) + "\r\n";
}

// The manifest describes content while the server sends reply, and the two are separate so that a
// case can make them disagree.
ScriptServer::Handler Release(const std::string& content, const std::string& reply) {
  return test::Serve({Manifest("a.txt", content), {{"a.txt", reply}}});
}

// Answers the check, then the first get-file with part of the body, and closes.
ScriptServer::Handler CutBody() {
  return [](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    if (!conn.ReadRequest(cmd, text)) return;
    // Promises 1000 bytes. The reply to the next request stops after 500, and returning from the
    // handler then closes the connection in the middle of the body.
    conn.Send(test::CheckReply(0, Manifest("a.txt", std::string(1000, 'n'))));
    if (conn.ReadRequest(cmd, text))
      conn.Send(test::FileReply(std::string(1000, 'n')).substr(0, 500));
  };
}

ScriptServer::Handler Refusal() {
  return [](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    if (conn.ReadRequest(cmd, text)) conn.Send(test::CheckReply(1, "down for maintenance"));
  };
}

ScriptServer::Handler CloseAfterRequest() {
  return [](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    // The request is read although its content is ignored: closing a TCP socket with unread data
    // can send a reset, and the client would then see another error than the orderly close
    // expected here.
    conn.ReadRequest(cmd, text);
  };
}

// The codes fall into three groups: 30 for the connection and what the server answers, 40 for
// content or a key that is rejected, 50 for a local file that cannot be written. In WrongBody
// "good" and "evil" have the same length, so size alone cannot reveal the swap. In
// TargetCannotBeCreated a directory takes the name of the temporary file.
const FailureCase kFailures[] = {
    {"NothingListens", "check", nullptr, nullptr, 30, "连接到服务器失败 127.0.0.1:"},
    {"CheckRefused", "check", Refusal, nullptr, 30, "down for maintenance"},
    {"ClosedDuringCheck", "check", CloseAfterRequest, nullptr, 30, "Connection Closed Gracefully"},
    {"MalformedManifest", "check",
     [] {
       // "many" stands where a number is expected, so reading the entry raises a conversion error,
       // which ends with the network code.
       return test::Serve({"0|1.0\r\na.txt|many|00|32\r\n", {}});
     },
     nullptr, 30, "is not a valid integer"},
    {"FileRefused", "run",
     [] {
       // The manifest lists a.txt but the server has no files to hand out, so the check succeeds
       // and the request for the file is refused.
       return test::Serve({Manifest("a.txt", "new"), {}});
     },
     nullptr, 30, "no such file"},
    {"BodyCut", "run", CutBody, nullptr, 30, "Connection Closed Gracefully"},
    {"WrongBody", "run", [] { return Release("good", test::FileReply("evil")); }, nullptr, 40,
     "a.txt校验失败!"},
    {"BadKeyFile", "check", [] { return Release("new", test::FileReply("new")); },
     [](const TempDir& d) { d.Write("UpgradeKey.pub", "not a key\n"); }, 40, "升级密钥文件无效!"},
    {"TargetCannotBeCreated", "run", [] { return Release("new", test::FileReply("new")); },
     [](const TempDir& d) { std::filesystem::create_directory(d.Path() + "a.txt.@_tmp"); }, 50,
     "a.txt创建失败!"},
};

class ConsoleFailureTest : public ConsoleTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConsoleFailureTest, EndsWithTheCodeOfItsCause) {
  const FailureCase& c = GetParam();
  std::unique_ptr<ScriptServer> server;
  int port = 0;
  if (c.handler) {
    server = std::make_unique<ScriptServer>(c.handler());
    port = server->Port();
  } else {
    // A port that was free a moment ago: nothing listens there now.
    port = ScriptServer([](ScriptConn&) {}).Port();
  }
  host.Write(kIniName, IniText(port));
  // Comes after the settings file is in place and before the start, so that a case can still alter
  // the folder.
  if (c.prepare) c.prepare(host);
  const RunResult r = Run({c.command, "--json"});
  EXPECT_EQ(r.status, c.code) << r.out << r.err;
  const auto errors = Events(r.out, "error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0].at("code"), std::to_string(c.code));
  EXPECT_NE(errors[0].at("text").find(c.text), std::string::npos) << errors[0].at("text");
  // A failed run still closes with a finished event that carries the same code, so a reader of the
  // events can wait for that one event in either outcome.
  const auto finished = Events(r.out, "finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].at("code"), std::to_string(c.code));
  // Just its presence is checked, because the amount received before the failure differs between
  // the causes.
  EXPECT_TRUE(finished[0].count("wire_bytes")) << r.out;
  EXPECT_EQ(finished[0].at("reused_bytes"), "0");
  // With --json the error goes to standard error as well, in its plain form.
  EXPECT_NE(r.err.find("quorvane-update: "), std::string::npos);
  // Whatever failed, the host file is old or new, never half-written.
  if (Exists("a.txt")) {
    EXPECT_EQ(ReadAll(host.Path() + "a.txt"), "new");
  }
}

// The lambda turns FailureCase::name into the test's name. GoogleTest wants these unique and made
// of letters, digits and underscores, so a new row needs such a name.
INSTANTIATE_TEST_SUITE_P(Causes, ConsoleFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, QuietPrintsNothingButTheError) {
  host.Write(kIniName, IniText(ScriptServer([](ScriptConn&) {}).Port()));
  const RunResult r = Run({"run", "--quiet"});
  EXPECT_EQ(r.status, 30);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("quorvane-update: 连接到服务器失败 127.0.0.1:", 0), 0u) << r.err;
}

TEST_F(ConsoleTest, ASettingsFileThatCannotBeWrittenEndsWithFiftyAfterTheUpdate) {
  ScriptServer server(Release("new", test::FileReply("new")));
  // A directory in place of the file makes writing fail whoever runs the test, while permission
  // bits would not stop root. It also forces the settings onto the command line.
  std::filesystem::create_directory(Ini());  // the settings file cannot be written
  const RunResult r =
      Run({"run", "-ServerHost=127.0.0.1", "-ServerPort=" + std::to_string(server.Port())});
  EXPECT_EQ(r.status, 50) << r.err;
  EXPECT_NE(r.err.find("Unable to write to " + AsSeen(Ini())), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(host.Path() + "a.txt"), "new");  // the update went on, as in the window
}

TEST_F(ConsoleTest, TextsThatAreNotUtf8AreDecodedAsGb18030WithTheirRawBytes) {
  const std::string name = "\xB2\xE2\xCA\xD4.txt";  // 测试.txt in code page 936
  // The manifest lists the file but the server has none to give, so the run ends with 30. By then
  // the pending and file_started events, which carry the name, have been printed.
  ScriptServer server(test::Serve({Manifest(name, "new"), {}}));
  host.Write(kIniName, IniText(server.Port()));
  const RunResult r = Run({"run", "--json"});
  EXPECT_EQ(r.status, 30);
  EXPECT_TRUE(IsValidUtf8(r.out));
  const auto pending = Events(r.out, "pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].at("file"), "测试.txt");
  // The eight original bytes, four for the two characters and four for ".txt", in Base64. A reader
  // can recover the exact name from them even when the decoded one does not suffice.
  EXPECT_EQ(pending[0].at("file_raw"), "suLK1C50eHQ=");
  const auto started = Events(r.out, "file_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at("file_raw"), "suLK1C50eHQ=");
  // The checked event carries no text from the manifest, so it has nothing to repeat in raw form.
  EXPECT_EQ(Events(r.out, "checked")[0].count("file_raw"), 0u);

  auto refusal = [](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    if (conn.ReadRequest(cmd, text)) conn.Send(test::CheckReply(1, "\xBE\xDC\xBE\xF8"));
  };
  ScriptServer refuser(refusal);
  host.Write(kIniName, IniText(refuser.Port()));
  const RunResult c = Run({"check", "--json"});
  EXPECT_EQ(c.status, 30);
  const auto errors = Events(c.out, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("text"), "拒绝");
  EXPECT_EQ(errors[0].at("text_raw"), "vty++A==");
  // Standard error gets the decoded text alone, since a terminal has no use for the raw bytes.
  EXPECT_NE(c.err.find("quorvane-update: 拒绝\n"), std::string::npos);
}

// --- Stops and the lock ----------------------------------------------------

struct StopCase {
  int signal;
  // The shell's convention for a process ended by a signal, 128 plus its number: 128 + 2 = 130 for
  // SIGINT and 128 + 15 = 143 for SIGTERM.
  int code;
  const char* text;
};

class ConsoleStopTest : public ConsoleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ConsoleStopTest, ASignalDuringABodyStopsCleanly) {
  // Wine takes SIGINT for Ctrl+C; Windows has no SIGTERM, and wine ends
  // the process on it at once.
  if (kEmulated && GetParam().signal == SIGTERM) GTEST_SKIP() << "no SIGTERM on Windows";
  const std::string body(1000000, 'n');
  // Both flags are captured by reference in the handler, so they stand before the server and are
  // destroyed after it.
  std::atomic<bool> sending{false};
  std::atomic<bool> closed{false};
  ScriptServer server([&](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    if (!conn.ReadRequest(cmd, text)) return;
    conn.Send(test::CheckReply(0, Manifest("a.txt", body)));
    if (!conn.ReadRequest(cmd, text)) return;
    // Stops well short of the million bytes and then holds the connection open, so the client is
    // left waiting inside the body when the signal arrives.
    conn.Send(test::FileReply(body).substr(0, 300000));
    sending = true;
    conn.WaitForClose();
    closed = true;
  });
  host.Write(kIniName, IniText(server.Port(), "AutoRunApps=run.sh\r\n"));
  host.Write("a.txt", "old");
  host.Write("run.sh", "#!/bin/sh\n");
  ::chmod((host.Path() + "run.sh").c_str(), 0755);
  // Started without waiting for its end, unlike Run, because the signal has to reach it while it
  // is working.
  test::ChildProcess child(Launcher(),
                           LaunchArgs({"run", "--json", "--folder", AsSeen(host.Path())}));
  ASSERT_TRUE(Eventually([&] { return sending.load(); }));
  child.Signal(GetParam().signal);
  EXPECT_EQ(child.Wait(), GetParam().code);
  EXPECT_TRUE(Eventually([&] { return closed.load(); }));  // the connection was closed
  // The old file stays as it was and the temporary one is removed, so a stopped run leaves no
  // trace of the download in the folder.
  EXPECT_EQ(ReadAll(host.Path() + "a.txt"), "old");
  EXPECT_FALSE(Exists("a.txt.@_tmp"));
  const std::string out = child.Output();
  const auto errors = Events(out, "error");
  ASSERT_EQ(errors.size(), 1u) << out;
  EXPECT_EQ(errors[0].at("text"), GetParam().text);
  EXPECT_EQ(Events(out, "finished")[0].at("code"), std::to_string(GetParam().code));
  EXPECT_TRUE(Events(out, "started").empty());  // no host program on the way out
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleStopTest,
                         ::testing::Values(StopCase{SIGINT, 130, "stopped by SIGINT"},
                                           StopCase{SIGTERM, 143, "stopped by SIGTERM"}));

// A killed process runs no handler at all: what arrived must already be where
// the next run looks for it, and the old copy untouched.
TEST_F(ConsoleTest, AKillDuringADownloadByRangesLosesOnlyTheUnfinishedPiece) {
  std::string body(1000000, '\0');
  uint32_t x = 12345;
  for (char& c : body) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  constexpr size_t kSent = 300000;
  // Integer division drops the remainder, so this is the largest multiple of the piece size within
  // the 300000 bytes sent. The bytes beyond it belong to an unfinished piece and are the ones a
  // kill may lose.
  constexpr size_t kKept =
      kSent / ChunkHasher::kChunkSize * ChunkHasher::kChunkSize;  // whole pieces
  std::atomic<bool> sending{false};
  auto serve = [&](bool cut) {
    // cut is captured by value because it is a parameter of serve and is gone once serve returns.
    // The rest belongs to the test and can be captured by reference.
    return [&, cut](ScriptConn& conn) {
      uint8_t cmd;
      std::string text;
      while (conn.ReadRequest(cmd, text)) {
        if (cmd == cmdCheck) conn.Send(test::CheckReply(0, Manifest("a.txt", body)));
        if (cmd == cmdExtensions) conn.Send(wire::ExtensionsReplyBytes({wire::kRangeExtension}));
        // The check and the question about extensions were answered above; what follows deals with
        // range requests alone.
        if (cmd != cmdGetRanges) continue;
        const auto request = wire::ParseRangesRequest(text);
        // Takes the first range and ignores others, which fits a client that asks for one
        // continuous stretch. The block delta test below joins several.
        const wire::ByteRange range = request->ranges.at(0);
        const std::string reply = wire::RangesReplyHead(body.size(), range.length) +
                                  body.substr(range.offset, range.length);
        if (!cut) {
          conn.Send(reply);
          continue;
        }
        // The cut is counted from the start of the reply, so the head's length is added for
        // exactly kSent bytes of the body to get through.
        conn.Send(reply.substr(0, 1 + wire::kRangesReplyHeadSize + kSent));
        sending = true;
        conn.WaitForClose();
        return;
      }
    };
  };
  // The run that gets killed has its settings as arguments, which switch this file off, so the
  // port does not matter yet. The rerun gets a new file with the second server's port.
  host.Write(kIniName, IniText(0, "DeltaUpdates=true\r\n"));
  host.Write("a.txt", "old");
  {
    ScriptServer server(serve(true));
    test::ChildProcess child(Launcher(), LaunchArgs({"run", "--quiet", "--folder",
                                                     AsSeen(host.Path()), "-ServerHost=127.0.0.1",
                                                     "-ServerPort=" + std::to_string(server.Port()),
                                                     "-DeltaUpdates=true", "-ReadTimeout=30"}));
    // Two conditions: the server has sent its share, and the client has stored the whole pieces.
    // Killing on the first alone could come before the bytes reached the disk.
    ASSERT_TRUE(Eventually(
        [&] { return sending.load() && ReadAll(host.Path() + "a.txt.@_part").size() == kKept; }));
    child.Signal(SIGKILL);
    // The files may be inspected once the process is gone; until then it could still be writing.
    child.Wait();
  }
  EXPECT_EQ(ReadAll(host.Path() + "a.txt"), "old");
  EXPECT_FALSE(Exists("a.txt.@_tmp"));
  // Compared inside EXPECT_TRUE so that a failure does not print hundreds of kilobytes of binary
  // data.
  EXPECT_TRUE(ReadAll(host.Path() + "a.txt.@_part") == body.substr(0, kKept));

  ScriptServer server(serve(false));
  host.Write(kIniName, IniText(server.Port(), "DeltaUpdates=true\r\n"));
  const RunResult rerun = Run({"run", "--quiet"});
  EXPECT_EQ(rerun.status, 10) << rerun.err;  // updated
  EXPECT_TRUE(ReadAll(host.Path() + "a.txt") == body);
  EXPECT_FALSE(Exists("a.txt.@_part"));
  // Proves that the rerun resumed: it asked for the stretch from kKept to the end, 1000000 - kKept
  // bytes, and not from offset 0.
  EXPECT_NE(server.Received().find(test::RequestFrame(
                cmdGetRanges, wire::RangesRequestText({{kKept, body.size() - kKept}}, "a.txt"))),
            std::string::npos);
}

// A kill while the new file is being built from the old copy and the missing
// blocks leaves the old copy as it was; the next run builds it again.
TEST_F(ConsoleTest, AKillDuringABlockDeltaKeepsTheOldCopyAndTheRerunCompletes) {
  std::string old(4 << 20, '\0');
  uint32_t x = 777;
  for (char& c : old) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::string body = old;
  // Inverting a byte is sure to change it, so 300000 consecutive bytes from the middle on differ
  // and the length stays. That is about 7 percent of the 4 MiB; the rest can come from the old
  // copy.
  for (size_t i = 2 << 20; i < (2 << 20) + 300000; ++i) body[i] = static_cast<char>(~body[i]);
  std::atomic<bool> stalled{false};
  auto serve = [&](bool stall) {
    return [&, stall](ScriptConn& conn) {
      uint8_t cmd;
      std::string text;
      while (conn.ReadRequest(cmd, text)) {
        if (cmd == cmdCheck) conn.Send(test::CheckReply(0, Manifest("a.bin", body)));
        if (cmd == cmdExtensions)
          conn.Send(wire::ExtensionsReplyBytes({wire::kRangeExtension, wire::kBlockExtension}));
        if (cmd == cmdBlockIndex) conn.Send(test::IndexReply(body, 4096));
        if (cmd != cmdGetRanges) continue;
        const auto request = wire::ParseRangesRequest(text);
        std::string bytes;
        // A delta may ask for several gaps in one request. Their bytes are joined in the order
        // asked for, and the head carries the sum of their lengths.
        for (const wire::ByteRange& r : request->ranges) bytes += body.substr(r.offset, r.length);
        const std::string reply = wire::RangesReplyHead(body.size(), bytes.size()) + bytes;
        if (!stall) {
          conn.Send(reply);
          continue;
        }
        // Half of the reply leaves the client with some of the new blocks and waiting for others,
        // with the new file unfinished.
        conn.Send(reply.substr(0, reply.size() / 2));
        stalled = true;
        conn.WaitForClose();
        return;
      }
    };
  };
  host.Write("a.bin", old);
  {
    ScriptServer server(serve(true));
    test::ChildProcess child(Launcher(), LaunchArgs({"run", "--quiet", "--folder",
                                                     AsSeen(host.Path()), "-ServerHost=127.0.0.1",
                                                     "-ServerPort=" + std::to_string(server.Port()),
                                                     "-DeltaUpdates=true", "-ReadTimeout=30"}));
    // The temporary file shows that building has begun. Without this condition the kill could come
    // too early and would say nothing about a half-built file.
    ASSERT_TRUE(Eventually([&] { return stalled.load() && Exists("a.bin.@_tmp"); }));
    child.Signal(SIGKILL);
    child.Wait();
  }
  EXPECT_TRUE(ReadAll(host.Path() + "a.bin") == old);

  ScriptServer server(serve(false));
  host.Write(kIniName, IniText(server.Port(), "DeltaUpdates=true\r\n"));
  const RunResult rerun = Run({"run", "--quiet"});
  EXPECT_EQ(rerun.status, 10) << rerun.err;  // updated
  EXPECT_TRUE(ReadAll(host.Path() + "a.bin") == body);
  EXPECT_FALSE(Exists("a.bin.@_tmp"));
  EXPECT_FALSE(Exists("a.bin.@_part"));
  // Built again from the old copy, not fetched whole.
  EXPECT_NE(server.Received().find(test::RequestFrame(cmdBlockIndex, "a.bin")), std::string::npos);
  // The whole-file request, offset 0 and full length, must be absent. The block index request
  // above alone would not rule out a fallback to a full download.
  EXPECT_EQ(server.Received().find(test::RequestFrame(
                cmdGetRanges, wire::RangesRequestText({{0, body.size()}}, "a.bin"))),
            std::string::npos);
}

TEST_F(ConsoleTest, ASecondRunInTheSameFolderIsTurnedAway) {
  std::atomic<bool> checking{false};
  ScriptServer server(FirstCheckWaits(checking));
  host.Write(kIniName, IniText(server.Port()));
  test::ChildProcess first(Launcher(), LaunchArgs({"run", "--folder", AsSeen(host.Path())}));
  // Once the first run's check has reached the server, that run holds the folder, so the second
  // one is sure to meet the lock.
  ASSERT_TRUE(Eventually([&] { return checking.load(); }));
  const RunResult second = Run({"run"});
  EXPECT_EQ(second.status, 75);
  EXPECT_NE(second.err.find("another update is running in " + AsSeen(host.Path())),
            std::string::npos)
      << second.err;
  first.Signal(SIGTERM);
  // Waiting for the exit comes before the next run, because the folder is free once the first
  // process has ended. That next run is answered at once, since the flag is already set, and ends
  // with 0.
  EXPECT_EQ(first.Wait(), 143);
  EXPECT_EQ(Run({"run"}).status, 0);  // free again
}

TEST_F(ConsoleTest, TheWindowTakesTheSameLock) {
#ifdef QV_WINDOW_EXE
  SKIP_WITHOUT_WINDOW();
  std::atomic<bool> checking{false};
  ScriptServer server(FirstCheckWaits(checking));
  // AutoExit lets the window end by itself; RunWindow waits for it and would otherwise not return.
  host.Write(kIniName, IniText(server.Port(), "AutoExit=True\r\n"));
  const std::string exe = PlaceWindow(host);
  {
    test::ChildProcess console(Launcher(), LaunchArgs({"run", "--folder", AsSeen(host.Path())}));
    ASSERT_TRUE(Eventually([&] { return checking.load(); }));
    const RunResult r = RunWindow(exe);
    // The window returns 0 even when it is turned away, so the status proves little. The message
    // and the unchanged number of connections carry the test.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("另一个升级程序正在更新此目录!"), std::string::npos) << r.err;
    EXPECT_EQ(server.Connections(), 1);  // the console's only
    console.Signal(SIGTERM);
    console.Wait();
  }
  // Free again: the window makes its check.
  const RunResult r = RunWindow(exe);
  EXPECT_EQ(r.status, 0) << r.err;
  // The status would be 0 without a check as well. The second connection is the proof that the
  // window got past the lock and asked the server.
  EXPECT_EQ(server.Connections(), 2);
#else
  GTEST_SKIP() << "built without the window";
#endif
}

}  // namespace
}  // namespace qv
