/*
 * Feeds a string to a ChunkDecoder step by step until the decoder reports it is done. The decoder
 * decides what comes next; the loop reads that much from one shared reader and reports back what
 * it got, gathering data in the returned ChunkWalk.
 */
#include "testing/chunk_walk.h"

#include <algorithm>
#include <cstdint>

#include "testing/reference_body.h"
#include "text/estring.h"

namespace {

constexpr int kTooLong = -2;

}  // namespace

ChunkWalk WalkChunks(const std::string& stream, size_t line_limit, size_t piece,
                     const std::function<void(const ChunkDecoder&)>& before_step) {
  ReferenceStream reader(stream);
  ChunkDecoder decoder;
  ChunkWalk walk;
  auto read_line = [&](std::string& line) {
    int length = reader.ReadLine(line);
    return line_limit > 0 && length > static_cast<int>(line_limit) ? kTooLong : length;
  };
  // With a piece of 0 no byte would be taken, and bytes still waiting would be reported as a cut.
  const int64_t most = static_cast<int64_t>(std::max<size_t>(piece, 1));
  for (;;) {
    if (before_step) before_step(decoder);
    std::string line;
    switch (decoder.Next()) {
      case ChunkStep::kSizeLine: {
        int length = read_line(line);
        decoder.TakeSizeLine(length, Estring(line.c_str()), kTooLong);
        break;
      }
      case ChunkStep::kData: {
        int64_t wanted = std::min<int64_t>(decoder.DataLeft(), most);
        int64_t taken = 0;
        for (int c; taken < wanted && (c = reader.ReadChar()) >= 0; ++taken) {
          walk.data += static_cast<char>(c);
        }
        // A short read still counts as data; only a turn that gets nothing reports the cut.
        if (taken == 0) {
          decoder.TakeDataCut();
        } else {
          decoder.TakeData(taken);
        }
        break;
      }
      case ChunkStep::kDataEnd:
        decoder.TakeDataEnd(read_line(line), kTooLong);
        break;
      case ChunkStep::kFinalByte:
        reader.ReadChar();
        walk.final_byte_read = true;
        decoder.TakeFinalByte();
        break;
      case ChunkStep::kDone:
        walk.fault = decoder.Fault();
        return walk;
    }
  }
}
