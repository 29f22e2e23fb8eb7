/*
 * Checks when a transfer's progress is worth announcing. A ProgressPace is built with the total
 * size and then asked, for each successive byte count, whether a notification is due; it remembers
 * what it last announced, so the order of the calls matters. The table feeds short sequences to
 * one pace object and compares every answer, while the last test walks whole files and bounds the
 * number of notifications.
 */
#include "upgrade/transfer/progress_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace qv {
namespace {

struct PaceCase {
  const char* name;
  int64_t total;
  std::vector<int64_t> done;  // successive byte counts
  // Holds one expected answer for each byte count above, in the same order.
  std::vector<bool> due;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PaceCase; failures then print the case name.
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class ProgressPaceTable : public ::testing::TestWithParam<PaceCase> {};

TEST_P(ProgressPaceTable, Decides) {
  const PaceCase& c = GetParam();
  ProgressPace pace(c.total);
  std::vector<bool> due;
  for (const int64_t done : c.done) due.push_back(pace.Due(done));
  EXPECT_EQ(due, c.due);
}

constexpr int64_t kGiB = int64_t{1} << 30;
// Integer division gives 1073741, and 1073741 * 1000 is 824 short of 1 GiB, so this count is still
// in step 0; one byte more reaches step 1. Likewise twice this plus 1 is still in step 1, and plus
// 2 reaches step 2.
constexpr int64_t kStepOfGiB = kGiB / 1000;  // just below one thousandth (1073741.824)

INSTANTIATE_TEST_SUITE_P(
    Steps, ProgressPaceTable,
    ::testing::Values(
        PaceCase{"OneChunkIsTheEnd", 4, {4}, {true}},
        PaceCase{
            "EachThousandthOfASmallFileMoves", 1000, {1, 2, 3, 1000}, {true, true, true, true}},
        PaceCase{
            "LessThanAThousandthWaits", 2000, {1, 2, 3, 4, 2000}, {false, true, false, true, true}},
        PaceCase{"JustShortOfTheEndShowsTheLastThousandthThenTheEnd",
                 16385,
                 {16384, 16385},
                 {true, true}},
        PaceCase{"AGiBInSixteenKiBPiecesMovesEveryFewPieces",
                 kGiB,
                 {16384, 16384 * 65, 16384 * 66, 16384 * 131, 16384 * 132},
                 {false, false, true, false, true}},
        PaceCase{"JustBelowAThousandthAndJustPastIt",
                 kGiB,
                 {kStepOfGiB, kStepOfGiB + 1, 2 * kStepOfGiB + 1, 2 * kStepOfGiB + 2},
                 {false, true, false, true}},
        PaceCase{"ABigStepCountsOnce", 1000, {500, 600, 600, 599}, {true, true, false, false}},
        PaceCase{"TheEndOnlyOnce", 10, {10, 10, 11}, {true, false, false}},
        PaceCase{"NothingYetIsNothingToShow", 10, {0, -1}, {false, false}},
        PaceCase{"AnEmptyFileHasNoProgress", 0, {0}, {false}},
        PaceCase{"SizesNearTheTopDoNotOverflow",
                 INT64_MAX,
                 {INT64_MAX / 2, INT64_MAX / 2 + 1, INT64_MAX - 1, INT64_MAX},
                 {true, false, true, true}}),
    [](const auto& info) { return info.param.name; });

// A whole file in 16 KiB pieces: at most one notification per thousandth,
// the last one at its end.
TEST(ProgressPace, AWholeFileIsAnnouncedAtMostOncePerThousandthAndAtItsEnd) {
  // A one-byte file, exactly one piece, and two sizes that end in a partial piece: 999999 bytes
  // take 61 full pieces and one of 575.
  for (const int64_t total : {int64_t{1}, int64_t{16384}, int64_t{999999}, kGiB + 7}) {
    ProgressPace pace(total);
    int64_t done = 0;
    int64_t notified = 0;
    int64_t last = 0;
    while (done < total) {
      // Capping at the total makes the last call land exactly on the end, which must be announced.
      done = std::min(total, done + 16384);
      if (pace.Due(done)) {
        ++notified;
        last = done;
      }
    }
    EXPECT_LE(notified, ProgressPace::kSteps) << total;
    EXPECT_EQ(last, total) << total;
  }
}

}  // namespace
}  // namespace qv
