/*
 * Turns SIGINT and SIGTERM into reads on a signalfd, which a watcher thread polls together with an
 * eventfd used to end it. Each signal read is passed to StopSignals::Take.
 */
#include "platform/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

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

struct StopSignals::Watcher {
  explicit Watcher(StopSignals& owner) {
    const sigset_t set = StopSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || wakeFd < 0) throw std::runtime_error("cannot watch for stop signals");
    // Started last, because the thread uses both descriptors at once.
    thread = std::thread([this, &owner] { Watch(owner); });
  }

  ~Watcher() {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
    // The join comes before the closes, so the watcher never polls a closed descriptor.
    thread.join();
    ::close(signalFd);
    ::close(wakeFd);
  }

  void Watch(StopSignals& owner) {
    for (;;) {
      pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      owner.Take(static_cast<int>(info.ssi_signo));
    }
  }

  int signalFd = -1;
  int wakeFd = -1;
  std::thread thread;
};

// watcher_ is the last member declared, so the mutex and action exist before its thread starts and
// outlive it.
StopSignals::StopSignals() : watcher_(std::make_unique<Watcher>(*this)) {}

StopSignals::~StopSignals() = default;

}  // namespace qv
