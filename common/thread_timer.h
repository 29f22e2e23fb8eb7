// Calls a callback again and again on a thread of its own, sleeping Interval
// milliseconds before each call and calling only while Enabled is set. The
// callback may block, waiting for other threads, without holding up the
// window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qv {

class TThreadTimer {
 public:
  /// The thread starts at once and sleeps until enabled, then Interval
  /// (1000 ms unless changed) before each tick.
  TThreadTimer();
  /// Stops the thread: a sleep ends at once, no callback starts any more,
  /// and a callback under way is waited for. On the main thread, handed-over
  /// calls keep running meanwhile, so a callback waiting on one can finish.
  virtual ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  /// Calls happen only while it is set. Setting it wakes the thread, which
  /// otherwise sleeps without waking while the timer is off.
  class Switch {
   public:
    explicit Switch(TThreadTimer& timer) : timer_(timer) {}
    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;
    Switch& operator=(bool on);
    operator bool() const { return on_.load(); }

   private:
    TThreadTimer& timer_;
    std::atomic<bool> on_{false};
  };

  Switch Enabled{*this};
  std::atomic<int32_t> Interval{1000};
  /// Set before the timer is first enabled; called with the timer as sender.
  std::function<void(TThreadTimer& sender)> OnTimer;

  /// True once destruction has begun: a callback checks it before doing
  /// anything visible.
  bool Terminated() const { return stop_.load(); }

 private:
  void Run();

  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace qv
