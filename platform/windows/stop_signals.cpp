#include "platform/stop_signals.h"

#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>

#include "platform/windows/console_control.h"

namespace qv {
namespace {

// The system runs the handler on a thread of its own for each event, so no
// watcher thread is needed. The handler reaches the one StopSignals through
// this, under a lock its destructor takes too.
std::mutex handlerMutex;
std::condition_variable ownerGone;
StopSignals* current = nullptr;
void (*take)(StopSignals&, int) = nullptr;

BOOL WINAPI Handle(DWORD event) { return win::OnConsoleControl(event) ? TRUE : FALSE; }

}  // namespace

struct StopSignals::Watcher {
  explicit Watcher(StopSignals& owner) {
    {
      std::lock_guard lock(handlerMutex);
      // One handler, one owner to call: a second would leave the first deaf.
      if (current != nullptr) throw std::logic_error("only one StopSignals at a time");
      current = &owner;
      take = [](StopSignals& signals, int sig) { signals.Take(sig); };
    }
    if (!::SetConsoleCtrlHandler(&Handle, TRUE)) {
      std::lock_guard lock(handlerMutex);
      current = nullptr;
      throw std::runtime_error("cannot watch for stop signals");
    }
  }

  ~Watcher() {
    {
      // Waits for a handler already running to be done with the owner. The
      // handler goes after, as the system may hold its list while one runs.
      std::lock_guard lock(handlerMutex);
      current = nullptr;
      ownerGone.notify_all();
    }
    ::SetConsoleCtrlHandler(&Handle, FALSE);
  }
};

StopSignals::StopSignals() : watcher_(std::make_unique<Watcher>(*this)) {}

StopSignals::~StopSignals() = default;

namespace win {

bool OnConsoleControl(unsigned long event) {
  int sig;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return false;
  }
  std::unique_lock lock(handlerMutex);
  if (current == nullptr) return false;
  take(*current, sig);
  // The system ends the process as soon as the handler of a close, logoff
  // or shutdown returns (or its grace time is over): hold it until the
  // program has wound down and let its StopSignals go.
  if (sig == SIGTERM) ownerGone.wait(lock, [] { return current == nullptr; });
  return true;
}

}  // namespace win
}  // namespace qv
