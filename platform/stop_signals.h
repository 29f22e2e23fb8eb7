// SIGINT and SIGTERM as a request to stop: the signals are blocked (so they
// never interrupt a system call halfway) and a watcher thread takes them and
// runs the stop action the front end has set. On Windows the console's
// Ctrl+C and Ctrl+Break are SIGINT, its close, logoff and shutdown SIGTERM.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class StopSignals {
 public:
  /// Create it on the main thread before any other thread exists: threads
  /// inherit the blocked signals from the thread that starts them.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// The first stop signal taken, 0 while none.
  int Received() const { return received_.load(); }

  /// Runs on the watcher thread for every stop signal (at once when one was
  /// already taken). Cleared with nullptr before what it touches goes away;
  /// after that call returns, the old action no longer runs.
  void SetAction(std::function<void()> action);

 private:
  struct Watcher;  // the system's side, in its own folder
  friend struct Watcher;

  /// Notes sig (the first one stays) and runs the action.
  void Take(int sig);

  std::atomic<int> received_{0};
  std::mutex actionMutex_;
  std::function<void()> action_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace qv
