// When a file's progress is worth a notification. Each one is a round trip
// to the main thread, and neither the bar nor a percentage shows a step
// finer than a thousandth: a file is announced at most once per thousandth
// of its size, and always at its last byte so that the bar reaches the end.
#pragma once

#include <cstdint>

namespace qv {

class ProgressPace {
 public:
  static constexpr int64_t kSteps = 1000;

  /// total: the file's size in bytes.
  explicit ProgressPace(int64_t total) : total_(total) {}

  /// True when done bytes of total show as more than what was last shown:
  /// a new thousandth, or the end.
  bool Due(int64_t done);

 private:
  int64_t total_;
  int64_t shown_ = 0;  // thousandths last announced; the file starts at 0
  bool ended_ = false;
};

}  // namespace qv
