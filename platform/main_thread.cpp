#include "platform/main_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// A hand-over and its answer usually follow each other within microseconds,
// while waking a sleeping thread costs tens of them (an interrupt to another
// core, a scheduler pass): each side spins this long before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(10);
// The main thread keeps taking hand-overs for at most this long before its
// event loop gets a turn (to paint, to take input).
constexpr auto kServeSlice = std::chrono::milliseconds(10);

struct Pending {
  const std::function<void()>* call;
  std::exception_ptr error;
  std::atomic<bool> done{false};
};

struct Queue {
  std::mutex mutex;
  std::condition_variable changed;  // a call was queued or done, or Signal()
  std::deque<Pending*> calls;
  std::atomic<size_t> queued{0};  // calls.size(), for spinning without the lock
  std::function<void()> wake;
  std::atomic<std::thread::id> main{std::this_thread::get_id()};
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Set at start-up so that the program's first thread is the main thread.
[[maybe_unused]] const bool kMainRegistered = (TheQueue(), true);

// Yields rather than burns: on a machine with few cores, the thread that
// would answer (or the one hashing the body) gets the core meanwhile.
inline void Relax() { std::this_thread::yield(); }

// True as soon as ready() holds; false once limit has passed.
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::microseconds limit) {
  const auto until = Clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0 && Clock::now() >= until) return false;
    Relax();
  }
}

Pending* TakeNext(Queue& q) {
  std::lock_guard lock(q.mutex);
  if (q.calls.empty()) return nullptr;
  Pending* item = q.calls.front();
  q.calls.pop_front();
  q.queued.fetch_sub(1);
  return item;
}

void RunPending(Queue& q, Pending* item) {
  std::exception_ptr error;
  try {
    (*item->call)();
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard lock(q.mutex);
    item->error = error;
    item->done.store(true);  // the waiter may return at once: item is not touched again
  }
  q.changed.notify_all();
}

}  // namespace

void MainThread::MakeCurrent() { TheQueue().main.store(std::this_thread::get_id()); }

bool MainThread::IsCurrent() { return TheQueue().main.load() == std::this_thread::get_id(); }

void MainThread::SetWakeHook(std::function<void()> hook) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  q.wake = std::move(hook);
}

void MainThread::Synchronize(const std::function<void()>& call) {
  if (IsCurrent()) {
    call();
    return;
  }
  Queue& q = TheQueue();
  Pending item{&call, nullptr};
  std::function<void()> wake;
  {
    std::lock_guard lock(q.mutex);
    q.calls.push_back(&item);
    q.queued.fetch_add(1);
    wake = q.wake;
  }
  q.changed.notify_all();
  if (wake) wake();
  if (!SpinUntil([&] { return item.done.load(); }, kSpin)) {
    std::unique_lock lock(q.mutex);
    q.changed.wait(lock, [&] { return item.done.load(); });
  }
  if (item.error) std::rethrow_exception(item.error);
}

bool MainThread::CheckSynchronize() {
  Queue& q = TheQueue();
  const auto until = Clock::now() + kServeSlice;
  bool ran = false;
  for (;;) {
    Pending* item = TakeNext(q);
    if (item == nullptr) {
      // The worker usually hands the next call over right away.
      if (!ran || Clock::now() >= until || !SpinUntil([&] { return q.queued.load() > 0; }, kSpin))
        break;
      continue;
    }
    RunPending(q, item);
    ran = true;
  }
  return ran;
}

void MainThread::WaitWhileServing(const std::function<bool()>& done) {
  Queue& q = TheQueue();
  const bool serve = IsCurrent();
  for (;;) {
    if (serve && q.queued.load() > 0) {
      CheckSynchronize();
      continue;
    }
    if (done()) return;
    if (SpinUntil([&] { return (serve && q.queued.load() > 0) || done(); }, kSpin)) continue;
    std::unique_lock lock(q.mutex);
    q.changed.wait(lock, [&] { return (serve && !q.calls.empty()) || done(); });
  }
}

void MainThread::RunAside(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread aside([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    done.store(true);
    Signal();
  });
  WaitWhileServing([&] { return done.load(); });
  aside.join();
  if (error) std::rethrow_exception(error);
}

void MainThread::Signal() {
  Queue& q = TheQueue();
  { std::lock_guard lock(q.mutex); }
  q.changed.notify_all();
}

}  // namespace qv
