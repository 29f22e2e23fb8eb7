/*
 * Runs real child processes and works on real files for benchmarks. ServedFolder takes a port from
 * FreePort, spawns the server on it and polls with Listening until a connection succeeds. Spawn
 * starts other programs, RunProgram waits for them and times them, and SignRelease uses RunProgram
 * to make a key and then a signed manifest. TimedRun, Noise and SameContent stand alone: they time
 * an upgrade, make repeatable data and compare files.
 */
#include "served_folder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/main_thread.h"
#include "upgrade/run/quorvane_upgrade.h"

extern char** environ;

namespace qv::bench {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// Port 0 lets the kernel pick an unused port, and getsockname writes the picked one into sa. The
// socket is closed again so that the server can bind the number itself.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(s);
  return ntohs(sa.sin_port);
}

bool Listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in sa = Loopback(port);
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  ::close(s);
  return ok;
}

}  // namespace

ServedFolder::ServedFolder(const std::string& root, const std::vector<std::string>& extra)
    : port_(FreePort()) {
  const std::string port = std::to_string(port_);
  // The array only borrows its characters: root, port and extra outlive the spawn call, which
  // needs the closing null pointer to find the end.
  std::vector<const char*> argv = {QV_SERVER_EXE, "--root",     root.c_str(),
                                   "--port",      port.c_str(), "--quiet"};
  for (const std::string& option : extra) argv.push_back(option.c_str());
  argv.push_back(nullptr);
  ::posix_spawn(&pid_, QV_SERVER_EXE, nullptr, nullptr, const_cast<char**>(argv.data()), environ);
  // At most 600 tries 100 ms apart, so the wait ends after about a minute.
  for (int i = 0; i < 600 && !Listening(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

ServedFolder::~ServedFolder() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// args must not be empty: its first entry is the program's path, used without a search through
// PATH. The caller has to wait for the returned process, as RunProgram does.
pid_t Spawn(const std::vector<std::string>& args, int silenced) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, silenced, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

double RunProgram(const std::vector<std::string>& args, int silenced) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(args, silenced);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> SignRelease(const std::string& root, const std::string& work,
                                     const std::string& host,
                                     const std::vector<std::string>& extra) {
  const std::string key = work + "/vendor.key";
  const std::string pub = work + "/UpgradeKey.pub";
  const std::string signature = work + "/release.sig";
  // Left-over keys go first, so the pair used below comes from this run; remove does not mind a
  // missing file.
  std::filesystem::remove(key);
  std::filesystem::remove(pub);
  std::vector<std::string> manifest = {QV_MANIFEST_EXE, root, "--sign-key",      key,
                                       "--sequence",    "1",  "--signature-out", signature};
  manifest.insert(manifest.end(), extra.begin(), extra.end());
  // Their output is thrown away: a benchmark prints its figures on stdout.
  if (RunProgram({QV_KEYGEN_EXE, key, "--product", "Bench"}) < 0 || RunProgram(manifest) < 0) {
    std::fprintf(stderr, "cannot sign %s\n", root.c_str());
    std::abort();
  }
  std::filesystem::copy_file(pub, host + "/UpgradeKey.pub",
                             std::filesystem::copy_options::overwrite_existing);
  return {"--signature", signature, "--key", pub};
}

double TimedRun(TQuorvaneUpgrade& upgrader, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = false;
  MainThread::RunAside([&] { ok = upgrader.RunAndWait(); });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<char> Noise(size_t n, unsigned seed) {
  std::vector<char> bytes(n);
  // The seed steps modulo 2^32 and bits 16 to 23 become the byte, since the low bits of such a
  // generator repeat soon. Seed 1 steps to 1103527590, which shifted is 16838, and its low byte is
  // 198.
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  return bytes;
}

bool SameContent(const std::string& a, const std::string& b) {
  constexpr size_t kBuffer = size_t{1} << 20;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::vector<char> ba(kBuffer);
  std::vector<char> bb(kBuffer);
  // The counts are compared first, so files of different length part at the shorter one's last
  // read, and memcmp looks only at bytes that were read.
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(kBuffer));
    fb.read(bb.data(), static_cast<std::streamsize>(kBuffer));
    if (fa.gcount() != fb.gcount() ||
        std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      return false;
  }
  // A file that could not be opened has no eof set, so it does not count as equal.
  return fa.eof() && fb.eof();
}

}  // namespace qv::bench
