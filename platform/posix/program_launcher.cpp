/*
 * Starts programs with posix_spawn and returns without waiting for them. OpenWithShell chooses by
 * IsExecutableFile between running the path itself and handing it to xdg-open, both through
 * StartDetached.
 */
#include "platform/program_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // The regular file test is needed because directories usually carry the execute permission too.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // File actions run in the order added, so descriptor 1 is already /dev/null when standard error
  // is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The stop signals are blocked in this process; the new program starts
  // with none blocked and every one at its default.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself instead of setting errno.
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

bool OpenWithShell(const std::string& path) {
  return IsExecutableFile(path) ? StartDetached(path, {}) : StartDetached("xdg-open", {path});
}

}  // namespace qv
