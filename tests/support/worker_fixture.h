// The update run against a scripted loopback server, every notification
// recorded: the fixture the worker tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/main_thread.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::worker_fixture {

using test::CheckReply;
using test::EntryLine;
using test::FailureReply;
using test::FakeRelease;
using test::FileReply;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptConn;
using test::ScriptServer;
using test::Serve;

// Names of the files in a folder, sub-folders included.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  // The names are relative to folder. Folders themselves are not listed, so an empty one leaves no
  // trace in the result.
  std::vector<std::string> names;
  const std::filesystem::path root = test::FsPath(folder);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      names.push_back(test::Utf8Path(std::filesystem::relative(e.path(), root)));
  // The iteration order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own folder, file system and event list. The handlers and the run keep
// pointers into the fixture, so the object Checked returns must not outlive it.
class WorkerTest : public ::testing::Test {
 protected:
  // Checks against server and records every notification in events.
  std::unique_ptr<TQuorvaneUpgrade> Checked(const ScriptServer& server) {
    // The handlers are set before the check, so nothing it reports is missed.
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 10;
    u->FileSystem = &fs;
    u->OnFileStarted = [this](TQuorvaneUpgrade& up) {
      EXPECT_TRUE(MainThread::IsCurrent());
      events.push_back(Format("start %d %s", up.CurrentIndex, up.CurrentName.c_str()));
    };
    u->OnProgressChanged = [this](TQuorvaneUpgrade& up) {
      // Six fixed decimals make the events comparable as text: a Progress of 0.5 is recorded as
      // "progress 0.500000".
      events.push_back(Format("progress %.6f", static_cast<double>(up.Progress)));
    };
    u->OnFileFinished = [this](TQuorvaneUpgrade& up) {
      events.push_back(Format("finish %d", up.CurrentIndex));
    };
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failed check the object is still returned.
    EXPECT_TRUE(u->CheckForUpdates());
    return u;
  }

  test::TempDir dir;
  test::FaultyFileSystem fs;
  std::vector<std::string> events;
};

}  // namespace qv::worker_fixture
