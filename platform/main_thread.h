// Hand-over of calls to the main thread: another thread queues a call, wakes
// the main thread through a hook that the front end installs, and waits until
// the main thread has run it. The main thread runs queued calls in order when
// woken, and while it waits for something through WaitWhileServing.
#pragma once

#include <functional>

namespace qv {

class MainThread {
 public:
  /// The calling thread becomes the main thread (by default, the thread that
  /// started the program).
  static void MakeCurrent();
  static bool IsCurrent();

  /// Called (on any thread) whenever a call has been queued; the front end
  /// makes it wake its event loop, which then calls CheckSynchronize.
  static void SetWakeHook(std::function<void()> hook);

  /// Runs call on the main thread and returns once it has run there; an
  /// error it raises is raised again here. On the main thread it runs at once.
  static void Synchronize(const std::function<void()>& call);

  /// Main thread only: runs every queued call. True when any ran.
  static bool CheckSynchronize();

  /// Waits until done() holds. On the main thread it keeps running queued
  /// calls meanwhile, so a thread waiting on one of them can finish.
  /// Whoever makes done() true calls Signal() afterwards.
  static void WaitWhileServing(const std::function<bool()>& done);

  /// Wakes every WaitWhileServing to test its condition again.
  static void Signal();

  /// Runs work on a thread of its own and waits for it, carrying out its
  /// hand-overs meanwhile when called on the main thread (as a window's
  /// event loop would).
  static void RunAside(const std::function<void()>& work);
};

}  // namespace qv
