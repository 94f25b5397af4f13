// A walk of ChunkDecoder over a whole stream, the way the body transfer
// walks it: lines read the socket's way (a line beyond the limit is too
// long), data taken in pieces. For the decoder's tests and its fuzz target.
#ifndef TUGLINE_TESTING_CHUNK_WALK_H
#define TUGLINE_TESTING_CHUNK_WALK_H

#include <cstddef>
#include <functional>
#include <string>

#include "body/chunk_decoder.h"

struct ChunkWalk {
  std::string data;  // the chunks' data, framing removed
  ChunkFault fault = ChunkFault::kNone;
  bool final_byte_read = false;  // the decoder asked for the last byte
};

// line_limit 0: no limit short of the stream; piece: the most data bytes
// taken at once (at least 1). before_step, when given, sees the decoder
// before each step, so a caller can check its state or count the steps.
ChunkWalk WalkChunks(const std::string& stream, size_t line_limit, size_t piece,
                     const std::function<void(const ChunkDecoder&)>& before_step = nullptr);

#endif  // TUGLINE_TESTING_CHUNK_WALK_H
