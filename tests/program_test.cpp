// The real executable, copied into a temporary host folder with and without
// a settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/child_process.h"
#include "support/release.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::ReadAll;
using test::RunProgram;
using test::RunResult;
using test::ScriptServer;
using test::Serve;

// Each test gets its own host folder with a fresh copy of the executable, because the program
// looks for its settings and leftovers beside its own file.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The offscreen platform, and boxes printed to standard error: the
    // program runs unattended and ends by itself.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QUORVANE_UNATTENDED", "1", 1);
    exe = host.Path() + "QuorvaneUpgrade";
    std::filesystem::copy_file(QV_UPGRADE_EXE, exe);
  }
  test::TempDir host;
  std::string exe;
};

TEST_F(ProgramTest, NoArgumentsAndNoSettingsFileShowsTheBoxAndEnds) {
  const RunResult r = RunProgram(exe, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("错误: 配置文件'QuorvaneUpg.ini没有找到!'\n"), std::string::npos) << r.err;
  // Running without settings must not create a settings file either.
  EXPECT_FALSE(std::filesystem::exists(host.Path() + "QuorvaneUpg.ini"));
}

TEST_F(ProgramTest, TheSettingsFileIsReadWhenThereAreNoArguments) {
  // The server starts before the settings are written, since its port is known only then.
  ScriptServer server(Serve({"2|nothing", {}}));
  host.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\nServerHost=127.0.0.1\r\nServerPort=" +
                                    std::to_string(server.Port()) + "\r\nAutoExit=True\r\n");
  host.Write("QuorvaneUpgrade.bak", "left over");
  const RunResult r = RunProgram(exe, {});
  EXPECT_EQ(r.status, 0);
  // The bytes received equal a single check request, so the program read the port from the file
  // and sent nothing after the answer.
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
  EXPECT_FALSE(std::filesystem::exists(host.Path() + "QuorvaneUpgrade.bak"));
}

TEST_F(ProgramTest, AnyArgumentSwitchesTheSettingsFileOff) {
  ScriptServer server(Serve({"2|nothing", {}}));
  // The file names port 1, so if it won over the arguments the request would never reach the test
  // server.
  host.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\nServerPort=1\r\nAutoExit=False\r\n");
  const RunResult r = RunProgram(
      exe,
      {"-ServerHost=127.0.0.1", "-ServerPort=" + std::to_string(server.Port()), "-AutoExit=true"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
}

TEST_F(ProgramTest, ALinkToTheProgramWorksOnTheFolderOfTheRealFile) {
  ScriptServer server(Serve({"2|nothing", {}}));
  // No host is given here, so the program's default host has to reach the test server.
  host.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\nServerPort=" + std::to_string(server.Port()) +
                                    "\r\nAutoExit=True\r\n");
  test::TempDir elsewhere;
  const std::string link = elsewhere.Path() + "QuorvaneUpgrade";
  // The settings lie beside the real file and not beside the link, so they are found only if the
  // program resolves the link to locate its folder.
  std::filesystem::create_symlink(exe, link);
  const RunResult r = RunProgram(link, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.Received(), test::RequestFrame(0, ""));
}

}  // namespace
}  // namespace qv
