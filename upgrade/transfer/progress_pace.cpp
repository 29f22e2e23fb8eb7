#include "upgrade/transfer/progress_pace.h"

namespace qv {

bool ProgressPace::Due(int64_t done) {
  if (ended_ || done <= 0 || total_ <= 0) return false;
  if (done >= total_) {
    ended_ = true;
    return true;
  }
  // Past 9 PB the product would overflow; there a thousandth is near enough.
  const int64_t step =
      done <= INT64_MAX / kSteps ? done * kSteps / total_ : done / (total_ / kSteps);
  if (step <= shown_) return false;
  shown_ = step;
  return true;
}

}  // namespace qv
