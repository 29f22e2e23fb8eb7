/*
 * Calls the callback from one worker thread that holds the mutex except while it waits or calls
 * out, so switching, stopping and sleeping share one lock and one condition variable.
 */
#include "common/thread_timer.h"

#include <algorithm>
#include <chrono>

#include "platform/main_thread.h"

namespace qv {

TThreadTimer::TThreadTimer() {
  thread_ = std::thread([this] { Run(); });
}

TThreadTimer::Switch& TThreadTimer::Switch::operator=(bool on) {
  {
    // Stored under the worker's mutex: otherwise the change could fall between its test of the
    // condition and its wait, and the wake-up would be lost.
    std::lock_guard lock(timer_.mutex_);
    on_.store(on);
  }
  timer_.wake_.notify_all();
  return *this;
}

TThreadTimer::~TThreadTimer() {
  Enabled = false;
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  MainThread::WaitWhileServing([this] { return ended_.load(); });
  thread_.join();
}

void TThreadTimer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_.load() || Enabled; });
    const auto sleep = std::chrono::milliseconds(std::max<int32_t>(Interval.load(), 0));
    if (wake_.wait_for(lock, sleep, [this] { return stop_.load(); })) break;
    if (!Enabled || !OnTimer) continue;
    // Unlocked, so that the callback can set Enabled itself without a deadlock.
    lock.unlock();
    try {
      OnTimer(*this);
    } catch (...) {
      // A failing callback costs one tick, nothing more.
    }
    lock.lock();
    if (stop_.load()) break;
  }
  lock.unlock();
  ended_.store(true);
  MainThread::Signal();
}

}  // namespace qv
