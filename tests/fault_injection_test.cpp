// A full update of a small tree, run once per file-system call and once per
// socket call with exactly that call failing: every target then holds its
// old or its new content, nothing temporary stays, and a clean run after it
// brings every file up to date.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::EntryLine;
using test::FileReply;
using test::ReadAll;
using test::RunFromOtherThread;
using test::ScriptServer;

struct TreeFile {
  std::string name;   // as the manifest lists it
  std::string local;  // relative local path
  std::string old;    // "<missing>" for a new file
  std::string fresh;
};

const std::vector<TreeFile>& Tree() {
  static const std::vector<TreeFile> tree = {
      {"a.txt", "a.txt", "old a", "new a, longer"},
      {"sub\\deep\\b.bin", "sub/deep/b.bin", "<missing>",
       std::string("\x7f"
                   "ELF binary",
                   10)},
      {"c.dat", "c.dat", std::string(20000, 'o'), std::string(40000, 'n')},
  };
  return tree;
}

test::FakeRelease Release() {
  test::FakeRelease r;
  r.manifest = "1|2.0";
  for (const TreeFile& f : Tree()) {
    r.manifest += "\r\n" + EntryLine(f.name, f.fresh);
    r.replies[f.name] = FileReply(f.fresh);
  }
  return r;
}

void PlantOldTree(const test::TempDir& dir) {
  for (const TreeFile& f : Tree())
    if (f.old != "<missing>") dir.Write(f.local, f.old);
  dir.Write("AppVersion", "1.0\r\n");
}

// Files left behind that no run should leave: temporary copies.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string p = e.path().string();
    if (p.find(".@_tmp") != std::string::npos) found.push_back(p);
  }
  return found;
}

void ExpectOldOrNew(const test::TempDir& dir, const std::string& context) {
  for (const TreeFile& f : Tree()) {
    const std::string now = ReadAll(dir.Path() + f.local);
    EXPECT_TRUE(now == f.old || now == f.fresh) << context << ": " << f.local;
  }
  const std::string version = ReadAll(dir.Path() + "AppVersion");
  EXPECT_TRUE(version == "1.0\r\n" || version == "2.0\r\n") << context;
}

// A clean run after the faulty one finishes the update.
void ExpectCleanRunFinishes(const test::TempDir& dir, const ScriptServer& server,
                            const std::string& context) {
  TQuorvaneUpgrade u("127.0.0.1", server.Port(), dir.Path());
  ASSERT_TRUE(u.CheckForUpdates()) << context;
  EXPECT_TRUE(RunFromOtherThread(u)) << context;
  for (const TreeFile& f : Tree()) EXPECT_EQ(ReadAll(dir.Path() + f.local), f.fresh) << context;
  // With every file already current nothing runs, and the version file is
  // left as it is: the next check compares every file again.
  if (u.PendingCount > 0) {
    EXPECT_EQ(ReadAll(dir.Path() + "AppVersion"), "2.0\r\n") << context;
  }
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(FaultInjection, EveryFileSystemCallFailingOnce) {
  ScriptServer server(test::Serve(Release()));
  int runs = 0;
  std::set<std::string> failedOps;
  for (int k = 1;; ++k) {
    test::TempDir dir;
    PlantOldTree(dir);
    test::FaultyFileSystem fs;
    fs.FailAt = k;
    bool result = false;
    bool fatal = false;
    bool failedWithText = false;
    {
      // Closed before the clean run: the server takes one connection at a time.
      TQuorvaneUpgrade u("127.0.0.1", server.Port(), dir.Path());
      u.FileSystem = &fs;
      ASSERT_TRUE(u.CheckForUpdates());
      result = RunFromOtherThread(u);
      fatal = static_cast<bool>(u.FatalException());
      failedWithText = u.Status == 2 && !u.ErrorText.empty();
    }
    if (fs.Failed.empty()) {
      EXPECT_TRUE(result);  // past the last call: a clean run
      break;
    }
    ++runs;
    const std::string context = "call " + std::to_string(k) + ": " + fs.Failed;
    ExpectOldOrNew(dir, context);
    const bool tempDeleteFailed =
        Contains(fs.Failed, "DeleteFile") && Contains(fs.Failed, ".@_tmp");
    if (!tempDeleteFailed) {
      EXPECT_TRUE(Leftovers(dir.Path()).empty()) << context;
    }
    const std::string op = fs.Failed.substr(0, fs.Failed.find(' '));
    failedOps.insert(op);
    // The version file's own writing; a failed lstat or delete of its
    // temporary path only costs a needless delete.
    const bool versionWrite =
        Contains(fs.Failed, "AppVersion") && op != "KindOf" && op != "DeleteFile";
    const bool versionRenamed = std::find(fs.Log.begin(), fs.Log.end(),
                                          "ReplaceFile " + dir.Path() + "AppVersion.@_tmp -> " +
                                              dir.Path() + "AppVersion") != fs.Log.end();
    const bool bodyWrite = !Contains(fs.Failed, "AppVersion") &&
                           (op == "CreateFile" || op == "SetSize" || op == "Write" ||
                            op == "SetMode" || op == "Sync" || op == "Close");
    if (versionWrite) {
      // The files are in place; only the record of the version failed.
      EXPECT_TRUE(result) << context;
      EXPECT_TRUE(fatal) << context;
      EXPECT_EQ(ReadAll(dir.Path() + "AppVersion"), "1.0\r\n") << context;
    } else if (op == "SyncFolder" && versionRenamed) {
      // Renamed, but maybe not durable: the run says so.
      EXPECT_TRUE(result) << context;
      EXPECT_TRUE(fatal) << context;
      EXPECT_EQ(ReadAll(dir.Path() + "AppVersion"), "2.0\r\n") << context;
    } else if (op == "SyncFolder") {
      // The version is never recorded before the run's renames are durable.
      EXPECT_FALSE(result) << context;
      EXPECT_TRUE(fatal) << context;
      EXPECT_EQ(ReadAll(dir.Path() + "AppVersion"), "1.0\r\n") << context;
    } else if (bodyWrite) {
      // A body that could not be stored is never a success.
      EXPECT_FALSE(result) << context;
      EXPECT_TRUE(failedWithText || fatal) << context;
    }
    ExpectCleanRunFinishes(dir, server, context);
  }
  std::cout << "[ injected ] " << runs << " file-system faults, each kept every file old or new\n";
  EXPECT_GT(runs, 20);
  for (const char* op : {"Sync", "SyncFolder", "KindOf", "CreateFile", "ReplaceFile"})
    EXPECT_TRUE(failedOps.count(op)) << op;
}

// Connects, then fails exactly the k-th send or receive, as a reset would.
class FaultyClient : public TcpClient {
 public:
  explicit FaultyClient(int failAt) : failAt_(failAt) {}
  bool Failed() const { return failed_; }

 protected:
  long SysSend(SocketHandle fd, const void* data, size_t n) override {
    if (Fails()) return -1;
    return TcpClient::SysSend(fd, data, n);
  }
  long SysRecv(SocketHandle fd, void* data, size_t n) override {
    if (Fails()) return -1;
    return TcpClient::SysRecv(fd, data, n);
  }

 private:
  bool Fails() {
    if (++calls_ != failAt_) return false;
    failed_ = true;
    errno = ECONNRESET;
    return true;
  }
  int failAt_;
  int calls_ = 0;
  bool failed_ = false;
};

TEST(FaultInjection, EverySocketCallFailingOnce) {
  ScriptServer server(test::Serve(Release()));
  int runs = 0;
  std::vector<int> recovered;
  for (int k = 1;; ++k) {
    test::TempDir dir;
    PlantOldTree(dir);
    bool result = false;
    bool failed = false;
    {
      TQuorvaneUpgrade u("127.0.0.1", server.Port(), dir.Path());
      auto client = std::make_unique<FaultyClient>(k);
      FaultyClient* faulty = client.get();
      u.Client = std::move(client);
      bool checked = false;
      try {
        checked = u.CheckForUpdates();
      } catch (const std::exception&) {
        // The check itself was cut: nothing may have changed.
      }
      result = checked && RunFromOtherThread(u);
      failed = faulty->Failed();
    }
    if (!failed) {
      EXPECT_TRUE(result);
      break;
    }
    ++runs;
    const std::string context = "socket call " + std::to_string(k);
    // The first request of the run failing before anything arrived is a
    // connection the server closed: made again, once, and the run goes on.
    if (result) recovered.push_back(k);
    ExpectOldOrNew(dir, context);
    EXPECT_TRUE(Leftovers(dir.Path()).empty()) << context;
    ExpectCleanRunFinishes(dir, server, context);
  }
  std::cout << "[ injected ] " << runs << " socket faults, each kept every file old or new\n";
  EXPECT_GT(runs, 5);
  // The check's send and receive come first; then the first download's.
  EXPECT_EQ(recovered, (std::vector<int>{3, 4}));
}

}  // namespace
}  // namespace qv
