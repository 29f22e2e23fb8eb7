#include "platform/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qv {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || wakeFd_ < 0) throw std::runtime_error("cannot watch for stop signals");
  watcher_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() {
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  watcher_.join();
  ::close(signalFd_);
  ::close(wakeFd_);
}

void StopSignals::SetAction(std::function<void()> action) {
  std::lock_guard lock(actionMutex_);
  action_ = std::move(action);
  if (action_ && received_.load() != 0) action_();
}

void StopSignals::Watch() {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    int expected = 0;
    received_.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo));
    std::lock_guard lock(actionMutex_);
    if (action_) action_();
  }
}

}  // namespace qv
