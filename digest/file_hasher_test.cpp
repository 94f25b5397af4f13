// FileHasher following a writer in the test's own thread, on real files in a
// temporary folder: written with write(2), appended to, spliced into from a
// pipe, with a prefix in the file before the hasher starts. Each digest is
// compared with the one Digest gives for the whole content at once, whose
// own answers digest_test.cpp checks against FIPS 180-4.
#include "digest/file_hasher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "testing/temp_dir.h"

namespace {

constexpr size_t kBlock = FileHasher::kBlockSize;
const DigestAlgorithm kAlgorithms[] = {DigestAlgorithm::kSha256, DigestAlgorithm::kSha512};
// Around a block, and past the wake-up size of the reader more than once.
const size_t kSizes[] = {0,
                         1,
                         kBlock - 1,
                         kBlock,
                         kBlock + 1,
                         5 * kBlock + 12345,
                         3 * static_cast<size_t>(FileHasher::kWakeBytes) + 5};

// How the test writes the file.
enum class Way { kWrite, kReadWrite, kAppend, kSplice };

const char* NameOf(Way way) {
  switch (way) {
    case Way::kWrite:
      return "write-only";
    case Way::kReadWrite:
      return "read-write";
    case Way::kAppend:
      return "append";
    case Way::kSplice:
      return "splice";
  }
  return "?";
}

std::string CaseName(DigestAlgorithm algorithm, Way way, size_t prefix, size_t size, size_t piece) {
  return std::string(DigestAlgorithmName(algorithm)) + ", " + NameOf(way) + ", prefix " +
         std::to_string(prefix) + ", size " + std::to_string(size) + ", pieces of " +
         std::to_string(piece);
}

std::string WholeHex(DigestAlgorithm algorithm, const std::string& content) {
  Digest digest;
  DigestValue value;
  EXPECT_EQ(0, digest.Begin(algorithm));
  EXPECT_EQ(0, digest.Update(content.data(), content.size()));
  EXPECT_EQ(0, digest.Finish(value));
  return DigestHex(value).Text();
}

void WriteAll(int descriptor, const char* data, size_t count) {
  while (count > 0) {
    ssize_t written = write(descriptor, data, count);
    ASSERT_GT(written, 0);
    data += written;
    count -= static_cast<size_t>(written);
  }
}

// Moves count bytes into the file through a pipe, as the splice path of a
// download does, a pipe's worth at a time.
void SpliceAll(int descriptor, const char* data, size_t count) {
  int pipe_ends[2];
  ASSERT_EQ(0, pipe(pipe_ends));
  while (count > 0) {
    size_t step = std::min<size_t>(count, 65536);
    WriteAll(pipe_ends[1], data, step);
    for (size_t left = step; left > 0;) {
      ssize_t moved = splice(pipe_ends[0], nullptr, descriptor, nullptr, left, 0);
      ASSERT_GT(moved, 0);
      left -= static_cast<size_t>(moved);
    }
    data += step;
    count -= step;
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

int OpenFor(Way way, const std::string& path) {
  switch (way) {
    case Way::kAppend:
      return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    case Way::kReadWrite:
      return open(path.c_str(), O_RDWR | O_CREAT, 0644);
    case Way::kWrite:
    case Way::kSplice:
      break;
  }
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  // The writer goes on where the prefix ends.
  if (descriptor >= 0) lseek(descriptor, 0, SEEK_END);
  return descriptor;
}

// Writes content after its first `prefix` bytes, which are in the file
// before the hasher starts, in pieces of `piece` bytes, telling the hasher
// after each; returns the digest's hexadecimal text.
std::string HashWhileWriting(DigestAlgorithm algorithm, Way way, const std::string& content,
                             size_t prefix, size_t piece) {
  TempDir folder;
  const std::string path = folder.File("output");
  WriteFile(path, content.substr(0, prefix));
  int descriptor = OpenFor(way, path);
  EXPECT_GE(descriptor, 0);
  FileHasher hasher;
  EXPECT_EQ(0, hasher.Start(descriptor, algorithm)) << hasher.ErrorText().Text();
  hasher.Advance(static_cast<int64_t>(prefix));
  for (size_t at = prefix; at < content.size(); at += piece) {
    size_t count = std::min(piece, content.size() - at);
    if (way == Way::kSplice) {
      SpliceAll(descriptor, content.data() + at, count);
    } else {
      WriteAll(descriptor, content.data() + at, count);
    }
    hasher.Advance(static_cast<int64_t>(at + count));
  }
  DigestValue value;
  EXPECT_EQ(0, hasher.Finish(static_cast<int64_t>(content.size()), value))
      << hasher.ErrorText().Text();
  EXPECT_EQ(algorithm, value.Algorithm);
  close(descriptor);
  return DigestHex(value).Text();
}

TEST(FileHasherTest, FollowsAWriterFromTheFirstByte) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  for (DigestAlgorithm algorithm : kAlgorithms) {
    for (size_t size : kSizes) {
      const std::string content = PatternBytes(size);
      const std::string expected = WholeHex(algorithm, content);
      for (Way way : {Way::kWrite, Way::kReadWrite, Way::kAppend, Way::kSplice}) {
        for (size_t piece : {size_t{4093}, kBlock + 7}) {
          EXPECT_EQ(expected, HashWhileWriting(algorithm, way, content, 0, piece))
              << CaseName(algorithm, way, 0, size, piece);
        }
      }
    }
  }
}

// A resumed download: the file holds a prefix when the hasher starts, and
// the rest is appended (or spliced) after it.
TEST(FileHasherTest, HashesAPrefixThatWasThereBefore) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  const size_t prefixes[] = {1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5};
  for (DigestAlgorithm algorithm : kAlgorithms) {
    for (size_t prefix : prefixes) {
      for (size_t rest : {size_t{0}, size_t{1}, 2 * kBlock + 3}) {
        const std::string content = PatternBytes(prefix + rest);
        const std::string expected = WholeHex(algorithm, content);
        for (Way way : {Way::kAppend, Way::kSplice}) {
          EXPECT_EQ(expected, HashWhileWriting(algorithm, way, content, prefix, 65536))
              << CaseName(algorithm, way, prefix, prefix + rest, 65536);
        }
      }
    }
  }
}

TEST(FileHasherTest, AFileShorterThanItsSizeFails) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  TempDir folder;
  WriteFile(folder.File("short"), PatternBytes(kBlock + 10));
  int descriptor = open(folder.File("short").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(descriptor, 0);
  for (int64_t claimed : {int64_t{kBlock + 11}, int64_t{3 * kBlock}}) {
    FileHasher hasher;
    ASSERT_EQ(0, hasher.Start(descriptor, DigestAlgorithm::kSha256));
    hasher.Advance(claimed);
    DigestValue value;
    EXPECT_EQ(kDigestFileShort, hasher.Finish(claimed, value)) << claimed;
    EXPECT_STREQ("the file holds fewer bytes than were written to it", hasher.ErrorText().Text())
        << claimed;
    EXPECT_TRUE(value.Empty()) << claimed;
  }
  close(descriptor);
}

TEST(FileHasherTest, ADescriptorThatLeadsNowhereFailsAtTheStart) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  FileHasher hasher;
  EXPECT_EQ(kDigestReadFailed, hasher.Start(-1, DigestAlgorithm::kSha512));
  EXPECT_STREQ("the file could not be opened for its digest (Bad file descriptor)",
               hasher.ErrorText().Text());
  DigestValue value;
  EXPECT_EQ(kDigestReadFailed, hasher.Finish(0, value));
  EXPECT_TRUE(value.Empty());
}

// A run that fails stops its hasher wherever it is: asleep waiting for
// bytes, or in the middle of a long prefix. Either way the thread ends and
// no digest comes.
TEST(FileHasherTest, AbandonStopsTheThreadWhereverItIs) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  TempDir folder;
  WriteFile(folder.File("file"), PatternBytes(16 * kBlock));
  int descriptor = open(folder.File("file").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(descriptor, 0);
  for (int64_t announced : {int64_t{0}, int64_t{10}, int64_t{16 * kBlock}}) {
    FileHasher hasher;
    ASSERT_EQ(0, hasher.Start(descriptor, DigestAlgorithm::kSha256));
    hasher.Advance(announced);
    hasher.Abandon();
    hasher.Abandon();
    DigestValue value;
    EXPECT_EQ(kDigestFailed, hasher.Finish(announced, value)) << announced;
    EXPECT_STREQ("the digest of the file was not started", hasher.ErrorText().Text()) << announced;
  }
  // The destructor abandons too.
  for (int64_t announced : {int64_t{0}, int64_t{16 * kBlock}}) {
    FileHasher hasher;
    ASSERT_EQ(0, hasher.Start(descriptor, DigestAlgorithm::kSha512));
    hasher.Advance(announced);
  }
  FileHasher never_started;
  never_started.Abandon();
  close(descriptor);
}

TEST(FileHasherTest, WithoutOpensslNoHasherStarts) {
  if (kDigestBuiltIn) GTEST_SKIP() << "built with OpenSSL";
  const char reason[] = "--checksum needs OpenSSL, which this build of tugline does not use";
  FileHasher hasher;
  EXPECT_EQ(kDigestUnavailable, hasher.Start(STDOUT_FILENO, DigestAlgorithm::kSha256));
  EXPECT_STREQ(reason, hasher.ErrorText().Text());
  DigestValue value;
  EXPECT_EQ(kDigestUnavailable, hasher.Finish(0, value));
  EXPECT_TRUE(value.Empty());
}

}  // namespace
