// SIGINT and SIGTERM as a request to stop: the signals are blocked (so they
// never interrupt a system call halfway) and a watcher thread takes them and
// runs the stop action the front end has set.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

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
  void Watch();

  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<int> received_{0};
  std::mutex actionMutex_;
  std::function<void()> action_;
  std::thread watcher_;
};

}  // namespace qv
