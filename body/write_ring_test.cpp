// The ring between the receiver and the writer thread: blocks land in the
// file in the order they were handed over, counted only once written, and
// a file that refuses bytes keeps exactly those it accepted.
#include "body/write_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "file/output_file.h"
#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace {

struct RingRun {
  std::string file;
  int64_t accepted = 0;
  bool failed = false;
  bool room_after_failure = false;
};

// Hands body over in blocks of block_size bytes, many more than the ring
// holds, and counts what the file accepted.
RingRun WriteThroughRing(const std::string& body, size_t block_size) {
  RingRun run;
  TempDir dir;
  OutputFile file;
  file.OutputName = dir.File("out").c_str();
  if (!OpenOutputFile(Estring(""), file)) {
    ADD_FAILURE() << "no output file";
    return run;
  }
  {
    WriteRing ring(file);
    if (!ring.Start()) {
      ADD_FAILURE() << "the ring did not start";
      return run;
    }
    for (size_t at = 0; at < body.size(); at += block_size) {
      char* room = ring.Room();
      if (room == nullptr) break;
      size_t count = std::min(block_size, body.size() - at);
      std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), count, room);
      ring.Submit(static_cast<int32_t>(count));
      run.accepted += ring.TakeAccepted();
    }
    ring.Drain();
    EXPECT_TRUE(ring.Idle());
    run.accepted += ring.TakeAccepted();
    run.failed = ring.Failed();
    run.room_after_failure = run.failed && ring.Room() != nullptr;
  }
  CloseOutputFile(file, run.accepted);
  run.file = ReadFile(dir.File("out"));
  return run;
}

TEST(WriteRing, WritesEveryBlockInOrder) {
  for (size_t block_size : {size_t{1000}, size_t{WriteRing::kBlockSize}}) {
    const size_t size = static_cast<size_t>(WriteRing::kBlocks) * WriteRing::kBlockSize * 3 + 77;
    const std::string body = PatternBytes(block_size == 1000 ? 300001 : size, 5);
    RingRun run = WriteThroughRing(body, block_size);
    EXPECT_FALSE(run.failed) << block_size;
    EXPECT_EQ(static_cast<int64_t>(body.size()), run.accepted) << block_size;
    EXPECT_TRUE(body == run.file) << block_size << ": a file of " << run.file.size() << " bytes";
  }
}

TEST(WriteRing, AFileThatRefusesBytesKeepsExactlyTheAcceptedOnes) {
  const std::string body = PatternBytes(static_cast<size_t>(WriteRing::kBlockSize) * 9, 9);
  for (rlim_t limit : {rlim_t{1}, rlim_t{300001}, rlim_t{WriteRing::kBlockSize} * 6 + 4097}) {
    RingRun run;
    {
      FileSizeLimit size_limit(limit);
      ASSERT_TRUE(size_limit.Ok()) << limit;
      run = WriteThroughRing(body, WriteRing::kBlockSize);
    }
    EXPECT_TRUE(run.failed) << limit;
    EXPECT_FALSE(run.room_after_failure) << limit;
    EXPECT_EQ(static_cast<int64_t>(limit), run.accepted) << limit;
    EXPECT_TRUE(body.substr(0, limit) == run.file) << limit << ": " << run.file.size() << " bytes";
  }
}

}  // namespace
