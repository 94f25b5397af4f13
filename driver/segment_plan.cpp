/*
 * Walks the held ranges by first byte, keeping those that fit and collecting the gaps around them.
 * The gaps' combined size sets one piece length, by which each gap is then cut. Kept and new
 * ranges are sorted together at the end.
 */
#include "driver/segment_plan.h"

#include <algorithm>
#include <numeric>

namespace {

std::vector<int> ByFirstByte(const std::vector<ByteRange>& held) {
  std::vector<int> order(held.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&held](int a, int b) { return held[a].First < held[b].First; });
  return order;
}

// Pieces of piece bytes or a little more, unless most is below kMaxPiece:
// then none is larger than most.
void AddPieces(const ByteRange& gap, int64_t piece, int64_t most,
               std::vector<PlannedRange>& ranges) {
  const int64_t size = gap.Last - gap.First + 1;
  int64_t pieces = std::max<int64_t>(1, size / piece);
  // Rounds up so that no piece exceeds most: 10 bytes with most 4 need 3 pieces.
  if (most < kMaxPiece) pieces = std::max(pieces, (size + most - 1) / most);
  for (int64_t i = 0; i < pieces; ++i) {
    // Multiplying before dividing leaves no hole or overlap: 10 bytes in 3 pieces become 0-2, 3-5,
    // 6-9.
    ranges.push_back({{gap.First + size * i / pieces, gap.First + size * (i + 1) / pieces - 1}});
  }
}

}  // namespace

SegmentPlan PlanSegments(int64_t start, int64_t total, const PieceRule& rule,
                         const std::vector<ByteRange>& held) {
  SegmentPlan plan;
  std::vector<PlannedRange> kept;
  std::vector<ByteRange> gaps;
  int64_t next = start;
  for (int index : ByFirstByte(held)) {
    const ByteRange& range = held[index];
    // A range starting exactly at next is dropped too, so the gap before a kept one is never
    // empty.
    if (range.First <= next || range.Last >= total) {
      plan.Dropped.push_back(index);
      continue;
    }
    gaps.push_back({next, range.First - 1});
    next = range.Last + 1;
    kept.push_back({range, index});
  }
  if (next < total) gaps.push_back({next, total - 1});
  int64_t gap_bytes = 0;
  for (const ByteRange& gap : gaps) gap_bytes += gap.Last - gap.First + 1;
  // With 2 connections, 80 MiB of gaps give 10 MiB pieces.
  const int64_t piece = std::clamp<int64_t>(
      gap_bytes / (int64_t{rule.Connections} * kPiecesPerConnection), kMinSegment, kMaxPiece);
  plan.Ranges = kept;
  for (const ByteRange& gap : gaps) AddPieces(gap, piece, rule.Most, plan.Ranges);
  std::sort(plan.Ranges.begin(), plan.Ranges.end(),
            [](const auto& a, const auto& b) { return a.Bytes.First < b.Bytes.First; });
  return plan;
}
