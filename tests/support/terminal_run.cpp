/*
 * Starts a program with its output on a fresh pseudo-terminal and gathers what it writes until it
 * ends. The parent holds the master side, while the child opens the slave by name. One loop
 * collects output and watches for the exit, a second empties what is left in the buffer, and the
 * exit status joins the text in the result.
 */
#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace qv::test {

TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             int columns) {
  // Close-on-exec keeps the master out of the child; O_NOCTTY keeps the terminal from becoming the
  // caller's controlling one.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  // Copied at once, as ptsname may return a static buffer.
  const std::string slave = ::ptsname(master);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = 24;
  ::ioctl(master, TIOCSWINSZ, &ws);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  // File actions run in the order added, so 1 must be on the terminal before 2 is duplicated from
  // it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TerminalResult result;
  if (rc != 0) {
    ::close(master);
    throw std::runtime_error("cannot start " + program);
  }
  // The terminal reports EIO once the program and everything it started
  // have closed their side.
  for (int idle = 0; idle < 600;) {
    pollfd p{master, POLLIN, 0};
    // Output does not reset idle: 600 empty waits of 100 ms add up to about 60 s.
    if (::poll(&p, 1, 100) <= 0) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // Marks the child as reaped, so the wait after the loop is skipped.
        pid = -1;
        break;
      }
      ++idle;
      continue;
    }
    char buf[4096];
    const ssize_t got = ::read(master, buf, sizeof buf);
    if (got <= 0) break;
    result.screen.append(buf, static_cast<size_t>(got));
  }
  if (pid > 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A program ended by signal 9 gives 137, as in a shell.
    result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // Whatever is still buffered once the program has gone.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char buf[4096];
    const ssize_t got = ::read(master, buf, sizeof buf);
    if (got <= 0) break;
    result.screen.append(buf, static_cast<size_t>(got));
  }
  ::close(master);
  return result;
}

}  // namespace qv::test
