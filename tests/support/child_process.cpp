/*
 * Runs a program with posix_spawn, its standard output going to a temporary file and its standard
 * error to a pipe that the parent drains into one growing string. The waiting methods share that
 * string and the saved exit status, which stays negative until the child has been reaped. After
 * that the process id is no longer signalled or waited for, as the system may give it to another
 * process. RunProgram goes through the whole sequence: start, wait, collect both streams.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace qv::test {
namespace {

constexpr auto kSafety = std::chrono::seconds(60);
constexpr int kSafetyMs = 60000;

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  char pattern[] = "/tmp/qvchild.XXXXXX";
  const int outFd = ::mkstemp(pattern);
  outPath_ = pattern;
  int pipeFds[2];
  if (outFd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  // Both pipe ends are close-on-exec, but the copy made as descriptor 2 is not, so the child keeps
  // just that one. The parent closes its own write end after the spawn, or reading would never
  // meet the end of the stream.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outFd);
  ::close(pipeFds[1]);
  errFd_ = pipeFds[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (errFd_ >= 0) ::close(errFd_);
  ::unlink(outPath_.c_str());
}

bool ChildProcess::ReadMore(int waitMs) {
  pollfd p{errFd_, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char buf[4096];
  const ssize_t got = ::read(errFd_, buf, sizeof buf);
  if (got <= 0) return false;
  err_.append(buf, static_cast<size_t>(got));
  return true;
}

std::string ChildProcess::WaitForLine(const std::string& text) {
  for (;;) {
    size_t end;
    // The scan resumes after the last line examined, so a later call does not return the same line
    // again. A piece without its newline stays in err_ until the rest arrives.
    while ((end = err_.find('\n', scanned_)) != std::string::npos) {
      const std::string line = err_.substr(scanned_, end - scanned_);
      scanned_ = end + 1;
      if (line.find(text) != std::string::npos) return line;
    }
    if (!ReadMore(kSafetyMs)) return {};
  }
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, sig);
}

bool ChildProcess::Running() {
  if (status_ >= 0) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return true;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

int ChildProcess::Wait() {
  if (status_ >= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + kSafety;
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // The child may leave text in the pipe when it ends; reading on to the end of the stream
      // adds it to err_.
      while (ReadMore(kSafetyMs)) {
      }
      return status_;
    }
    // A child blocked on a full pipe would never end.
    while (ReadMore(0)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

std::string ChildProcess::Output() const { return ReadAll(outPath_); }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess child(program, args);
  RunResult result;
  result.status = child.Wait();
  result.out = child.Output();
  result.err = child.ErrorText();
  return result;
}

}  // namespace qv::test
