// What making a run durable costs: full update runs against the reference
// server, once with the file system as the program uses it (each body synced
// before its rename, the touched folders before the version file) and once
// with every sync skipped, on a tree of 1,000 small files and on one 1 GiB
// file. The repetitions of both are interleaved at random, so that the noise
// of a shared machine falls on both alike; compare the medians.
//
// The folders lie under $QV_BENCH_DIR (default: the temporary folder); the
// context names its file system, since on tmpfs a sync costs nothing.
//
// Measured on the shared 2-core build machine (ext4 on a virtio disk, load
// average about 20), three runs of 7 interleaved repetitions each; synced
// median over unsynced median of the same run:
//   1,000 small files (0.5-4 KiB, 20 folders): 8.68 s / 1.04 s = 8.4,
//     5.44 s / 1.32 s = 4.1, 6.54 s / 1.86 s = 3.5 (about 4-8 ms per file,
//     one fdatasync each; the folder syncs are batched at the run's end);
//   one 1 GiB file: 13.11 s / 10.68 s = 1.23, 8.21 s / 5.32 s = 1.54,
//     7.12 s / 5.81 s = 1.23 (the unsynced run writes most of it back anyway).
// Single repetitions spread widely (synced tree 2.4-55 s, unsynced 1 GiB
// 5.2-343 s in the first, busiest run), so only the medians compare.
#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/main_thread.h"
#include "served_folder.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTreeFiles = 1000;
constexpr int64_t kBigSize = 1024ll << 20;

fs::path BenchRoot() {
  const char* dir = std::getenv("QV_BENCH_DIR");
  return dir && *dir ? fs::path(dir) : fs::temp_directory_path();
}

std::string FileSystemName(const fs::path& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return "unknown";
  switch (st.f_type) {
    case EXT4_SUPER_MAGIC:
      return "ext4 (or ext2/3)";
    case TMPFS_MAGIC:
      return "tmpfs: syncs cost nothing here";
    case BTRFS_SUPER_MAGIC:
      return "btrfs";
    case XFS_SUPER_MAGIC:
      return "xfs";
    default:
      return "type 0x" + std::to_string(st.f_type);
  }
}

void WriteFile(const fs::path& path, const std::vector<char>& content, int copies) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < copies; ++i)
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The release: a tree of small files in 20 folders, or one big file. Served
// by quorvane-server; the host folder holds an older copy of every file.
class Release {
 public:
  explicit Release(bool tree) : tree_(tree) {
    std::string tag = tree ? "tree_" : "big_";
    tag += std::to_string(::getpid());
    root_ = BenchRoot() / ("qv_sync_bench_release_" + tag);
    host_ = BenchRoot() / ("qv_sync_bench_host_" + tag);
    if (tree) {
      for (int i = 0; i < kTreeFiles; ++i)
        WriteFile(root_ / Name(i), qv::bench::Noise(512 + static_cast<size_t>(i % 8) * 512, i + 1),
                  1);
    } else {
      WriteFile(root_ / "big.bin", qv::bench::Noise(1 << 20, 7), static_cast<int>(kBigSize >> 20));
    }
    server_ = std::make_unique<qv::bench::ServedFolder>(root_.string());
  }
  ~Release() {
    server_.reset();
    fs::remove_all(root_);
    fs::remove_all(host_);
  }

  int Port() const { return server_->Port(); }
  std::string Host() const { return host_.string() + "/"; }

  // Older copies of every file, all on the disk before the run starts.
  void PlantOldCopies() const {
    fs::remove_all(host_);
    if (tree_) {
      for (int i = 0; i < kTreeFiles; ++i)
        WriteFile(host_ / Name(i), qv::bench::Noise(100, i + 9), 1);
    } else {
      WriteFile(host_ / "big.bin", qv::bench::Noise(4096, 3), 1);
    }
    ::sync();
  }

 private:
  static std::string Name(int i) {
    std::string name = "d";
    name += std::to_string(i % 20);
    name += "/f";
    name += std::to_string(i);
    name += ".dat";
    return name;
  }
  bool tree_;
  fs::path root_;
  fs::path host_;
  std::unique_ptr<qv::bench::ServedFolder> server_;
};

// The program's file system with every sync skipped: what a run cost before.
class UnsyncedFileSystem : public qv::IFileSystem {
 public:
  bool FileExists(const std::string& p) override { return real_.FileExists(p); }
  bool DirectoryExists(const std::string& p) override { return real_.DirectoryExists(p); }
  qv::EntryKind KindOf(const std::string& p) override { return real_.KindOf(p); }
  bool DeleteFile(const std::string& p) override { return real_.DeleteFile(p); }
  bool RemoveFolder(const std::string& p) override { return real_.RemoveFolder(p); }
  bool RenameFile(const std::string& f, const std::string& t) override {
    return real_.RenameFile(f, t);
  }
  bool ReplaceFile(const std::string& f, const std::string& t) override {
    return real_.ReplaceFile(f, t);
  }
  bool ForceDirectories(const std::string& p) override { return real_.ForceDirectories(p); }
  int SetAttributes(const std::string& p, int32_t a) override { return real_.SetAttributes(p, a); }
  void HideAside(const std::string& p) override { real_.HideAside(p); }
  int PermissionBits(const std::string& p) override { return real_.PermissionBits(p); }
  void SyncFolder(const std::string&) override {}
  std::unique_ptr<qv::IOutputFile> CreateFile(const std::string& p,
                                              const std::string& folder) override {
    return std::make_unique<File>(real_.CreateFile(p, folder));
  }
  std::unique_ptr<qv::IOutputFile> OpenToAppend(const std::string& p,
                                                const std::string& folder) override {
    return std::make_unique<File>(real_.OpenToAppend(p, folder));
  }

 private:
  class File : public qv::IOutputFile {
   public:
    explicit File(std::unique_ptr<qv::IOutputFile> real) : real_(std::move(real)) {}
    void SetSize(int64_t size) override { real_->SetSize(size); }
    void Write(const void* data, size_t n) override { real_->Write(data, n); }
    void WriteAt(int64_t offset, const void* data, size_t n) override {
      real_->WriteAt(offset, data, n);
    }
    void SetMode(uint32_t mode) override { real_->SetMode(mode); }
    void Sync() override {}
    void Close() override { real_->Close(); }

   private:
    std::unique_ptr<qv::IOutputFile> real_;
  };
  qv::IFileSystem& real_ = qv::RealFileSystem();
};

Release& TheRelease(bool tree) {
  static Release treeRelease(true);
  static Release bigRelease(false);
  return tree ? treeRelease : bigRelease;
}

// One update run, timed from its start to its end; the check and the old
// copies are set up untimed, and every dirty page is written out before the
// next repetition so that no run pays for the one before.
void Run(benchmark::State& state, bool tree, bool synced) {
  Release& release = TheRelease(tree);
  qv::MainThread::MakeCurrent();
  UnsyncedFileSystem unsynced;
  for (auto _ : state) {
    release.PlantOldCopies();
    qv::TQuorvaneUpgrade upgrader("127.0.0.1", release.Port(), release.Host());
    if (!synced) upgrader.FileSystem = &unsynced;
    if (!upgrader.CheckForUpdates() || upgrader.PendingCount != (tree ? kTreeFiles : 1)) {
      state.SkipWithError("check failed");
      break;
    }
    bool ok = false;
    state.SetIterationTime(qv::bench::TimedRun(upgrader, ok));
    if (!ok) state.SkipWithError("run failed");
    ::sync();
  }
}

void BM_Tree1000_Synced(benchmark::State& s) { Run(s, true, true); }
void BM_Tree1000_Unsynced(benchmark::State& s) { Run(s, true, false); }
void BM_Big1GiB_Synced(benchmark::State& s) { Run(s, false, true); }
void BM_Big1GiB_Unsynced(benchmark::State& s) { Run(s, false, false); }

constexpr int kRepetitions = 7;

BENCHMARK(BM_Tree1000_Synced)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree1000_Unsynced)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Big1GiB_Synced)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Big1GiB_Unsynced)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Interleaved repetitions unless told otherwise on the command line.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::AddCustomContext("bench_folder", BenchRoot().string());
  benchmark::AddCustomContext("bench_folder_fs", FileSystemName(BenchRoot()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
