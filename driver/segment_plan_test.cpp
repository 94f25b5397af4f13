/*
 * Checks PlanSegments against tables of cases, each giving a start, a total, a number of
 * connections and a limit on the piece size. Both tests walk the returned ranges with a running
 * offset, so a gap, an overlap or a wrong order shows up as a mismatch at the range where it
 * occurs. The first test also compares exact bounds and the treatment of held ranges; the second
 * compares piece counts under different limits.
 */
#include "driver/segment_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Both ends are inclusive. held is an index into the case's held list, or -1 for bytes still to be
// fetched.
struct Expected {
  int64_t first;
  int64_t last;
  int held;
};

TEST(SegmentPlanTest, TheRestGoesInPiecesAroundTheRangesHeld) {
  const struct {
    const char* name;
    int64_t start;
    int64_t total;
    int connections;
    std::vector<ByteRange> held;
    std::vector<Expected> ranges;
    // Indexes into held, compared in order. In the last case they come by ascending first byte: 1
    // MiB, 2 MiB, 3 MiB gives 1, 2, 0.
    std::vector<int> dropped;
  } cases[] = {
      // A quarter of each connection's share is below 1 MiB, the least piece.
      {"fresh, 4 MiB over 4",
       0,
       4 * kMiB,
       4,
       {},
       {{0, kMiB - 1, -1},
        {kMiB, 2 * kMiB - 1, -1},
        {2 * kMiB, 3 * kMiB - 1, -1},
        {3 * kMiB, 4 * kMiB - 1, -1}},
       {}},
      {"too small to split", 0, kMiB + kMiB / 2, 4, {}, {{0, kMiB + kMiB / 2 - 1, -1}}, {}},
      {"pieces stay within 32 MiB", 0, 1024 * kMiB, 2, {}, {}, {}},
      {"resumed, a side file kept between two gaps",
       kMiB,
       4 * kMiB,
       2,
       {{2 * kMiB, 3 * kMiB - 1}},
       {{kMiB, 2 * kMiB - 1, -1}, {2 * kMiB, 3 * kMiB - 1, 0}, {3 * kMiB, 4 * kMiB - 1, -1}},
       {}},
      {"held ranges that do not fit are dropped",
       2 * kMiB,
       4 * kMiB,
       2,
       {{3 * kMiB, 4 * kMiB}, {kMiB, 3 * kMiB - 1}, {2 * kMiB, 3 * kMiB - 1}},
       {{2 * kMiB, 3 * kMiB - 1, -1}, {3 * kMiB, 4 * kMiB - 1, -1}},
       {1, 2, 0}},
  };
  for (const auto& c : cases) {
    const SegmentPlan plan = PlanSegments(c.start, c.total, {c.connections, kMaxPiece}, c.held);
    EXPECT_EQ(c.dropped, plan.Dropped) << c.name;
    // Whatever the pieces, they cover the rest once, in order.
    int64_t next = c.start;
    for (const PlannedRange& range : plan.Ranges) {
      EXPECT_EQ(next, range.Bytes.First) << c.name;
      EXPECT_LE(range.Bytes.Last - range.Bytes.First + 1, kMaxPiece + kMaxPiece / 2) << c.name;
      next = range.Bytes.Last + 1;
    }
    // Also fails for an empty plan, since next would still be at start.
    EXPECT_EQ(c.total, next) << c.name;
    // An empty list means that only the walk above checks the case, as for 1 GiB.
    if (c.ranges.empty()) continue;
    // Ends the test on a mismatch, as the loop below indexes both lists by one count.
    ASSERT_EQ(c.ranges.size(), plan.Ranges.size()) << c.name;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(c.ranges[i].first, plan.Ranges[i].Bytes.First) << c.name << " " << i;
      EXPECT_EQ(c.ranges[i].last, plan.Ranges[i].Bytes.Last) << c.name << " " << i;
      EXPECT_EQ(c.ranges[i].held, plan.Ranges[i].Held) << c.name << " " << i;
    }
  }
}

// Pieces of at most a given size cover the rest as evenly as they can: as
// many as the share asks for when those are no larger, else just enough of
// that size. Held ranges are kept as they are.
TEST(SegmentPlanTest, PiecesStayWithinTheMostAsked) {
  const struct {
    const char* name;
    int64_t start;
    int64_t total;
    int connections;
    int64_t most;
    // For 8 MiB over 2, a quarter of each 4 MiB share is 1 MiB, hence 8; a rest of 2.5 MiB in
    // pieces of at most 1 MiB rounds up to 3.
    size_t pieces;
  } cases[] = {
      {"1 GiB over 4 in MiBs", 0, 1024 * kMiB, 4, kMiB, 1024},
      {"the share's pieces are smaller", 0, 8 * kMiB, 2, 2 * kMiB, 8},
      {"a rest that is no multiple of the most", kMiB / 2, 3 * kMiB, 2, kMiB, 3},
      {"too small to split", 0, kMiB, 4, kMiB, 1},
  };
  for (const auto& c : cases) {
    const SegmentPlan plan = PlanSegments(c.start, c.total, {c.connections, c.most}, {});
    EXPECT_EQ(c.pieces, plan.Ranges.size()) << c.name;
    int64_t next = c.start;
    for (const PlannedRange& range : plan.Ranges) {
      EXPECT_EQ(next, range.Bytes.First) << c.name;
      EXPECT_LE(range.Bytes.Last - range.Bytes.First + 1, c.most) << c.name;
      next = range.Bytes.Last + 1;
    }
    EXPECT_EQ(c.total, next) << c.name;
  }
  // Four pieces fill the gap before the held range and one the gap after it, so it sits at index
  // 4, uncut although its 3 MiB exceed the limit.
  const SegmentPlan kept = PlanSegments(0, 8 * kMiB, {2, kMiB}, {{4 * kMiB, 7 * kMiB - 1}});
  ASSERT_EQ(6u, kept.Ranges.size());
  EXPECT_EQ(0, kept.Ranges[4].Held);
  EXPECT_EQ(4 * kMiB, kept.Ranges[4].Bytes.First);
  EXPECT_EQ(7 * kMiB - 1, kept.Ranges[4].Bytes.Last);
}

}  // namespace
