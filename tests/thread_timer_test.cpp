#include "common/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/main_thread.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Waits on the main thread, serving hand-overs, until done() holds. The
// predicates read atomics that the timer thread sets; a short poll sees them.
void Await(const std::function<bool()>& done) {
  while (!done()) {
    MainThread::CheckSynchronize();
    std::this_thread::sleep_for(1ms);
  }
}

TEST(TThreadTimer, ACallbackThatClearsEnabledRunsOncePerEnabling) {
  std::atomic<int> calls{0};
  TThreadTimer timer;
  timer.Interval = 10;
  timer.OnTimer = [&](TThreadTimer& sender) {
    EXPECT_EQ(&sender, &timer);
    sender.Enabled = false;
    calls.fetch_add(1);
  };
  timer.Enabled = true;
  Await([&] { return calls.load() == 1; });
  std::this_thread::sleep_for(50ms);  // several intervals: no second call
  EXPECT_EQ(calls.load(), 1);
  timer.Enabled = true;
  Await([&] { return calls.load() == 2; });
}

TEST(TThreadTimer, ANewIntervalTakesEffectFromTheNextSleep) {
  std::atomic<int> calls{0};
  TThreadTimer timer;
  timer.Interval = 10;
  timer.OnTimer = [&](TThreadTimer& sender) {
    sender.Interval = 3600 * 1000;
    calls.fetch_add(1);
  };
  timer.Enabled = true;
  Await([&] { return calls.load() == 1; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 1);
  // Destruction ends the hour-long sleep at once.
}

// A timer that is off waits for its enabling, not for an interval set long
// before: the first tick comes one current Interval after it is switched on.
TEST(TThreadTimer, AnIdleTimerTicksOneIntervalAfterEnabling) {
  std::atomic<int> calls{0};
  TThreadTimer timer;
  timer.Interval = 3600 * 1000;
  timer.OnTimer = [&](TThreadTimer&) { calls.fetch_add(1); };
  std::this_thread::sleep_for(20ms);  // the thread is idle by now
  timer.Interval = 1;
  timer.Enabled = true;
  Await([&] { return calls.load() >= 1; });
}

TEST(TThreadTimer, ErrorsOfTheCallbackAreDroppedAndTicksGoOn) {
  std::atomic<int> calls{0};
  TThreadTimer timer;
  timer.Interval = 1;
  timer.OnTimer = [&](TThreadTimer&) {
    if (calls.fetch_add(1) == 0) throw std::runtime_error("first tick fails");
  };
  timer.Enabled = true;
  Await([&] { return calls.load() >= 3; });
}

TEST(TThreadTimer, EnabledWithoutACallbackCallsNothing) {
  TThreadTimer timer;
  timer.Interval = 1;
  timer.Enabled = true;
  std::this_thread::sleep_for(20ms);
}

// The owner destroys the timer while its callback waits on a hand-over to
// the main thread: the destructor keeps serving it, so the callback can
// finish, and it does nothing visible once destruction has begun.
TEST(TThreadTimer, DestructionWhileTheCallbackWaitsForTheMainThread) {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  std::atomic<bool> visible{false};
  bool handedOver = false;  // main thread only
  auto timer = std::make_unique<TThreadTimer>();
  timer->Interval = 1;
  timer->OnTimer = [&](TThreadTimer& sender) {
    sender.Enabled = false;
    entered = true;
    while (!open) std::this_thread::sleep_for(1ms);  // until destruction has begun
    MainThread::Synchronize([&] { handedOver = true; });
    if (!sender.Terminated()) visible = true;
  };
  timer->Enabled = true;
  Await([&] { return entered.load(); });
  TThreadTimer* raw = timer.get();
  std::thread opener([&] {
    while (!raw->Terminated()) std::this_thread::sleep_for(1ms);
    open = true;
  });
  timer.reset();
  opener.join();
  EXPECT_TRUE(handedOver);
  EXPECT_FALSE(visible);
}

}  // namespace
}  // namespace qv
