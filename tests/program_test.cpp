// The real executable, copied into a temporary host folder with and without
// a settings file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/release.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::ReadAll;
using test::ScriptServer;
using test::Serve;

struct RunResult {
  int exitCode = -1;
  std::string errors;  // what the program wrote to standard error
};

// Runs program with args on the offscreen platform, unattended (boxes go to
// standard error); killed after 60 s.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& errFile) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QUORVANE_UNATTENDED", "1", 1);
    std::freopen(errFile.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.errors = ReadAll(errFile);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  result.errors = ReadAll(errFile);
  return result;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = host.Path() + "QuorvaneUpgrade";
    std::filesystem::copy_file(QV_UPGRADE_EXE, exe);
  }
  std::string Errors() const { return host.Path() + "stderr.txt"; }

  test::TempDir host;
  std::string exe;
};

TEST_F(ProgramTest, NoArgumentsAndNoSettingsFileShowsTheBoxAndEnds) {
  const RunResult r = RunProgram(exe, {}, Errors());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.errors.find("错误: 配置文件'QuorvaneUpg.ini没有找到!'\n"), std::string::npos)
      << r.errors;
  EXPECT_FALSE(std::filesystem::exists(host.Path() + "QuorvaneUpg.ini"));
}

TEST_F(ProgramTest, TheSettingsFileIsReadWhenThereAreNoArguments) {
  ScriptServer server(Serve({"2|nothing", {}}));
  host.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\nServerHost=127.0.0.1\r\nServerPort=" +
                                    std::to_string(server.Port()) + "\r\nAutoExit=True\r\n");
  host.Write("QuorvaneUpgrade.bak", "left over");
  const RunResult r = RunProgram(exe, {}, Errors());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
  EXPECT_FALSE(std::filesystem::exists(host.Path() + "QuorvaneUpgrade.bak"));
}

TEST_F(ProgramTest, AnyArgumentSwitchesTheSettingsFileOff) {
  ScriptServer server(Serve({"2|nothing", {}}));
  host.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\nServerPort=1\r\nAutoExit=False\r\n");
  const RunResult r = RunProgram(
      exe,
      {"-ServerHost=127.0.0.1", "-ServerPort=" + std::to_string(server.Port()), "-AutoExit=true"},
      Errors());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
}

TEST_F(ProgramTest, ALinkToTheProgramWorksOnTheFolderOfTheRealFile) {
  ScriptServer server(Serve({"2|nothing", {}}));
  host.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\nServerPort=" + std::to_string(server.Port()) +
                                    "\r\nAutoExit=True\r\n");
  test::TempDir elsewhere;
  const std::string link = elsewhere.Path() + "QuorvaneUpgrade";
  std::filesystem::create_symlink(exe, link);
  const RunResult r = RunProgram(link, {}, Errors());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
}

}  // namespace
}  // namespace qv
