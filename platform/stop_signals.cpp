/*
 * Stores and runs the stop action under one non-recursive mutex, so the action itself must not
 * call SetAction.
 */
#include "platform/stop_signals.h"

namespace qv {

void StopSignals::SetAction(std::function<void()> action) {
  std::lock_guard lock(actionMutex_);
  action_ = std::move(action);
  if (action_ && received_.load() != 0) action_();
}

void StopSignals::Take(int sig) {
  int expected = 0;
  received_.compare_exchange_strong(expected, sig);
  std::lock_guard lock(actionMutex_);
  if (action_) action_();
}

}  // namespace qv
