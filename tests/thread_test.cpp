/*
 * Checks that a TThread runs its body once, only after Resume, and keeps an error that escapes it,
 * and that calls handed to the main thread run there while that thread waits. The test itself
 * plays the main thread, so WaitFor or WaitWhileServing must be running for a handed-over call to
 * be served.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/main_thread.h"

namespace qv {
namespace {

class CountingThread : public TThread {
 public:
  explicit CountingThread(std::atomic<int>& runs, bool fail = false) : runs_(runs), fail_(fail) {}
  // Waiting here rather than in the base keeps the members alive while Execute may still use them.
  ~CountingThread() override { WaitFor(); }

 protected:
  void Execute() override {
    // Counted before the throw, so a failing run counts too.
    runs_.fetch_add(1);
    if (fail_) throw std::runtime_error("body failed");
  }

 private:
  std::atomic<int>& runs_;
  bool fail_;
};

TEST(TThread, NeverResumedEndsWithoutRunningItsBody) {
  std::atomic<int> runs{0};
  { CountingThread t(runs); }
  EXPECT_EQ(runs.load(), 0);
}

TEST(TThread, RunsOnceAndHoldsTheErrorOfItsBody) {
  std::atomic<int> runs{0};
  CountingThread t(runs, true);
  t.Resume();
  // The second Resume must not start the body again.
  t.Resume();
  t.WaitFor();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(t.Finished());
  ASSERT_TRUE(t.FatalException());
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
}

// A body that hands calls to the main thread while the main thread waits for it.
class SyncThread : public TThread {
 public:
  std::vector<int> seen;  // written only on the main thread
  ~SyncThread() override { WaitFor(); }

 protected:
  void Execute() override {
    for (int i = 0; i < 3; ++i) Synchronize([this, i] { seen.push_back(i); });
    // The error comes back out of Synchronize in the worker, leaves Execute uncaught and so ends
    // up in FatalException.
    Synchronize([] { throw std::runtime_error("from the main thread"); });
  }
};

TEST(MainThread, HandedOverCallsRunInOrderAndTheirErrorsComeBack) {
  SyncThread t;
  t.Resume();
  t.WaitFor();  // on the main thread: keeps running the handed-over calls
  EXPECT_EQ(t.seen, (std::vector<int>{0, 1, 2}));
  ASSERT_TRUE(t.FatalException());
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from the main thread");
  }
}

TEST(MainThread, WakeHookIsCalledForEveryQueuedCall) {
  std::atomic<int> wakes{0};
  MainThread::SetWakeHook([&] { wakes.fetch_add(1); });
  // A plain bool will do: the handed-over call sets it on the main thread, which also reads it.
  bool ran = false;
  std::thread other([&] { MainThread::Synchronize([&] { ran = true; }); });
  MainThread::WaitWhileServing([&] { return ran; });
  other.join();
  // The hook refers to the local wakes, so it must be removed before the test returns.
  MainThread::SetWakeHook(nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(wakes.load(), 1);
}

}  // namespace
}  // namespace qv
