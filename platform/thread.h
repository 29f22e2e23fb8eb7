// A thread object created suspended: its body runs once, only after Resume.
// The error that ends the body is caught and held, never shown.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qv {

class TThread {
 public:
  TThread() = default;
  /// A thread that was never resumed ends without running its body; one
  /// that runs is waited for. A derived class whose body uses its own
  /// members must wait for the thread in its own destructor.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  /// Starts the body; later calls do nothing.
  void Resume();
  /// Blocks until the body has ended (at once when it never started). On the
  /// main thread it keeps running handed-over calls while it waits.
  void WaitFor();

  /// Asks the body to end; it checks Terminated() where it works long
  /// without waiting on anything a stop can cut short.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }
  /// The same flag, for work the body hands to code that knows no thread.
  const std::atomic<bool>& TerminateFlag() const { return terminated_; }

  bool Started() const { return started_.load(); }
  bool Finished() const { return finished_.load(); }
  /// The error that ended the body, if any; read after the body has ended.
  std::exception_ptr FatalException() const { return fatal_; }

 protected:
  virtual void Execute() = 0;
  /// Runs call on the main thread and waits for it (see MainThread).
  static void Synchronize(const std::function<void()>& call);

 private:
  void Run();

  std::mutex threadMutex_;  // Resume and the joins may run on different threads
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> terminated_{false};
  std::exception_ptr fatal_;
};

}  // namespace qv
