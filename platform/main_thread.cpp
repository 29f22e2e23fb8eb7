#include "platform/main_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace qv {
namespace {

struct Pending {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable changed;  // a call was queued or done, or Signal()
  std::deque<Pending*> calls;
  std::function<void()> wake;
  std::thread::id main = std::this_thread::get_id();
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Set at start-up so that the program's first thread is the main thread.
[[maybe_unused]] const bool kMainRegistered = (TheQueue(), true);

}  // namespace

void MainThread::MakeCurrent() {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  q.main = std::this_thread::get_id();
}

bool MainThread::IsCurrent() {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return q.main == std::this_thread::get_id();
}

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
    wake = q.wake;
  }
  q.changed.notify_all();
  if (wake) wake();
  std::unique_lock lock(q.mutex);
  q.changed.wait(lock, [&] { return item.done; });
  if (item.error) std::rethrow_exception(item.error);
}

bool MainThread::CheckSynchronize() {
  Queue& q = TheQueue();
  bool ran = false;
  for (;;) {
    Pending* item;
    {
      std::lock_guard lock(q.mutex);
      if (q.calls.empty()) break;
      item = q.calls.front();
      q.calls.pop_front();
    }
    std::exception_ptr error;
    try {
      (*item->call)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(q.mutex);
      item->error = error;
      item->done = true;
    }
    q.changed.notify_all();
    ran = true;
  }
  return ran;
}

void MainThread::WaitWhileServing(const std::function<bool()>& done) {
  Queue& q = TheQueue();
  const bool serve = IsCurrent();
  std::unique_lock lock(q.mutex);
  for (;;) {
    if (serve && !q.calls.empty()) {
      lock.unlock();
      CheckSynchronize();
      lock.lock();
      continue;
    }
    if (done()) return;
    q.changed.wait(lock);
  }
}

void MainThread::Signal() {
  Queue& q = TheQueue();
  { std::lock_guard lock(q.mutex); }
  q.changed.notify_all();
}

}  // namespace qv
