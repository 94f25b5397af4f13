// PlanSegments: how the rest of a resource is cut into the byte ranges of a
// download in segments, with no I/O: the ranges that side files of an
// earlier run hold already are kept where they fit, and the gaps between
// them go in pieces of about a quarter of each connection's share, within
// kMinSegment and kMaxPiece, so that the output file grows all along and
// each side file joins it soon after its last byte. A server near enough
// that a request costs next to nothing gets pieces of at most a smaller
// size (PieceRule::Most): the connections then work close behind each
// other, and the bytes that arrive ahead of the output file's end are few
// enough to wait in memory.
#ifndef TUGLINE_DRIVER_SEGMENT_PLAN_H
#define TUGLINE_DRIVER_SEGMENT_PLAN_H

#include <cstdint>
#include <vector>

// A piece smaller than this is not worth a request of its own.
constexpr int64_t kMinSegment = 1024 * 1024;
constexpr int64_t kMaxPiece = 32 * 1024 * 1024;
constexpr int kPiecesPerConnection = 4;

// Bytes First..Last, both included.
struct ByteRange {
  int64_t First = 0;
  int64_t Last = 0;
};

struct PlannedRange {
  ByteRange Bytes;
  int Held = -1;  // the index of the held range it keeps, -1 for a new one
};

struct SegmentPlan {
  std::vector<PlannedRange> Ranges;  // in the order of their first byte
  std::vector<int> Dropped;          // held ranges that do not fit the rest
};

// How the gaps are cut: for so many connections at once, in pieces of at
// most Most bytes (kMaxPiece: as large as the share allows).
struct PieceRule {
  int Connections = 2;
  int64_t Most = kMaxPiece;
};

// The rest from byte start of a resource of total bytes. A held range fits
// when it starts after the bytes before it (the file's or an earlier kept
// range's) and ends before total.
SegmentPlan PlanSegments(int64_t start, int64_t total, const PieceRule& rule,
                         const std::vector<ByteRange>& held);

#endif  // TUGLINE_DRIVER_SEGMENT_PLAN_H
