/*
 * Runs Execute at most once on its own thread and holds what it throws; WaitFor joins only after
 * finished_ is set.
 */
#include "platform/thread.h"

#include "platform/main_thread.h"

namespace qv {

TThread::~TThread() { WaitFor(); }

void TThread::Resume() {
  std::lock_guard lock(threadMutex_);
  if (started_.exchange(true)) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // No thread could be made: the body counts as ended by that error.
    fatal_ = std::current_exception();
    finished_.store(true);
  }
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  // Stored after fatal_, so a thread that sees finished_ true also sees the error.
  finished_.store(true);
  MainThread::Signal();
}

void TThread::WaitFor() {
  if (!started_.load()) return;
  MainThread::WaitWhileServing([this] { return finished_.load(); });
  std::lock_guard lock(threadMutex_);
  // A second waiter finds it already joined.
  if (thread_.joinable()) thread_.join();
}

void TThread::Synchronize(const std::function<void()>& call) { MainThread::Synchronize(call); }

}  // namespace qv
