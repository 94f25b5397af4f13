// The chunk framing alone: ChunkDecoder walked over the input's stream the
// way the body transfer walks it, with lines read the socket's way and data
// taken in pieces.
//
// Input layout:
//   byte 0     the line limit (0 stands for no limit short of the stream)
//   byte 1     the size of the data pieces (0 stands for 1)
//   the rest   the stream
//
// Invariants besides surviving every input:
//   - the walk ends, within a step per byte of the stream and a few more;
//   - DataLeft() is never negative, and is positive exactly when data is
//     asked for;
//   - without a line beyond the limit, the data is what the byte-wise
//     reference reader (testing/reference_body.h) takes, and the framing
//     is at fault exactly when the reference's body is incomplete; with
//     one, the data is a start of the reference's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "body/chunk_decoder.h"
#include "fuzz/fuzz_support.h"
#include "testing/chunk_walk.h"
#include "testing/reference_body.h"
#include "text/estring.h"

namespace {

void CheckDataLeft(const ChunkDecoder& decoder) {
  FuzzCheck(decoder.DataLeft() >= 0, "DataLeft is never negative");
  FuzzCheck((decoder.Next() == ChunkStep::kData) == (decoder.DataLeft() > 0),
            "data is asked for exactly while the chunk holds some");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t line_limit = size > 0 ? data[0] : 0;
  size_t piece = size > 1 && data[1] > 0 ? data[1] : 1;
  size_t at = std::min<size_t>(size, 2);
  std::string stream(reinterpret_cast<const char*>(data) + at, size - at);

  size_t steps = 0;
  ChunkWalk walk = WalkChunks(stream, line_limit, piece, [&](const ChunkDecoder& decoder) {
    if (decoder.Next() == ChunkStep::kDone) return;
    FuzzCheck(steps++ <= stream.size() + 3, "the walk ends");
    CheckDataLeft(decoder);
  });
  ReferenceStream reference(stream);
  ReferenceBody expected = ReadReferenceBody(reference, true);
  if (walk.fault == ChunkFault::kLineTooLong) {
    FuzzCheck(expected.bytes.compare(0, walk.data.size(), walk.data) == 0,
              "the data before a line too long starts the reference's");
    return 0;
  }
  FuzzCheck(walk.data == expected.bytes, "the data is the reference's");
  FuzzCheck((walk.fault != ChunkFault::kNone) == expected.incomplete,
            "the framing is at fault exactly when the reference's body is incomplete");
  return 0;
}
