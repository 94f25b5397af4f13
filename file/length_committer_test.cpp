// The committed length of a real file in a temporary folder, raised by a
// committer whose syncs and raises a test sees in their order, or makes fail.
#include "file/length_committer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
// Long enough that no test here sees a sync of the clock's.
constexpr int64_t kNever = 3600 * 1000;
constexpr auto kEventLimit = std::chrono::seconds(20);

// The process's threads named as the sync thread is (its runtime's own,
// such as a sanitizer's, do not count).
int SyncThreads() {
  int named = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (ReadFile(task.path().string() + "/comm") == std::string(kSyncThreadName) + "\n") ++named;
  }
  return named;
}

int64_t SizeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The syncs and raises of one file, as one log: "sync SIZE" with the size
// the file had when the sync began (so every byte written before it), and
// "commit LENGTH". The sync fails with failure when that is not 0.
class SyncLog : public DataSync, public CommittedRecord {
 public:
  explicit SyncLog(int failure = 0) : failure_(failure) {}

  int SyncData(int fd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back("sync " + std::to_string(SizeOf(fd)));
    return failure_;
  }
  // The committer syncs files, never their file system.
  int SyncFileSystem(int) override { return EINVAL; }
  void StartWriting(int, int64_t offset, int64_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writings_.push_back({offset, count});
    changed_.notify_all();
  }
  void Commit(int64_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back("commit " + std::to_string(length));
    commits_.push_back(length);
    changed_.notify_all();
  }
  // Waits until the writing of the bytes up to end was started; false after
  // kEventLimit.
  bool WaitForWriting(int64_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit, [&] {
      return !writings_.empty() && writings_.back().first + writings_.back().second >= end;
    });
  }
  // Waits until a commit of at least length came; false after kEventLimit.
  bool WaitForCommit(int64_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventLimit,
                             [&] { return !commits_.empty() && commits_.back() >= length; });
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  std::vector<int64_t> Commits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commits_;
  }
  // The ranges started on their way to disk, as first byte and count.
  std::vector<std::pair<int64_t, int64_t>> Writings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writings_;
  }

 private:
  const int failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::vector<int64_t> commits_;
  std::vector<std::pair<int64_t, int64_t>> writings_;
};

class LengthCommitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(dir_.File("body.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  // Appends count bytes in blocks of block bytes, telling the committer
  // each new end.
  void Write(LengthCommitter& committer, int64_t count, int64_t block) {
    const std::string bytes(static_cast<size_t>(block), 'b');
    for (int64_t done = 0; done < count; done += block) {
      ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), block);
      written_ += block;
      committer.Reached(written_);
    }
  }

  TempDir dir_;
  int fd_ = -1;
  int64_t written_ = 0;
};

// Every raise follows a sync that began after its bytes were written, and
// that no other raise used: the order a crash cannot turn into a length
// that names bytes never synced.
void ExpectEachCommitAfterItsSync(const std::vector<std::string>& entries) {
  int64_t synced = -1;
  int64_t last_commit = -1;
  for (const std::string& entry : entries) {
    const int64_t number = std::stoll(entry.substr(entry.find(' ') + 1));
    if (entry.rfind("sync ", 0) == 0) {
      synced = number;
      continue;
    }
    EXPECT_GE(synced, number) << entry << ": no sync covered it";
    EXPECT_GT(number, last_commit) << entry;
    last_commit = number;
    synced = -1;
  }
}

TEST_F(LengthCommitterTest, RaisesOnlyAfterASyncThatCoveredTheBytes) {
  SyncLog log;
  LengthCommitter committer(log, SyncPace{kMiB, kNever, 1});
  committer.Start(fd_, 0, log);
  // Past the pace's bytes, the committer raises while the body goes on: the
  // writer waits for that raise before it writes more.
  for (int round = 1; round <= 3; ++round) {
    Write(committer, kMiB, 64 * 1024);
    ASSERT_TRUE(log.WaitForCommit(round * kMiB)) << round;
  }
  Write(committer, kMiB / 2, 64 * 1024);
  committer.Finish();

  const std::vector<int64_t> commits = log.Commits();
  ASSERT_GE(commits.size(), 4u);
  EXPECT_EQ(commits.back(), 3 * kMiB + kMiB / 2);
  ExpectEachCommitAfterItsSync(log.Entries());
}

// Between two syncs the newest bytes are started on their way to disk, each
// range once, in order, without a sync or a raise: only the pace's bytes
// raise the length.
TEST_F(LengthCommitterTest, StartsTheNewestBytesOnTheirWayBetweenSyncs) {
  SyncLog log;
  LengthCommitter committer(log, SyncPace{4 * kMiB, kNever, 1, kMiB});
  committer.Start(fd_, 0, log);
  for (int round = 1; round <= 3; ++round) {
    Write(committer, kMiB, 256 * 1024);
    ASSERT_TRUE(log.WaitForWriting(round * kMiB)) << round;
  }
  EXPECT_TRUE(log.Commits().empty());
  Write(committer, kMiB, 256 * 1024);
  ASSERT_TRUE(log.WaitForCommit(4 * kMiB));
  committer.Finish();
  EXPECT_EQ(log.Writings(),
            (std::vector<std::pair<int64_t, int64_t>>{{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, kMiB}}));
  EXPECT_EQ(log.Commits(), std::vector<int64_t>{4 * kMiB});
  ExpectEachCommitAfterItsSync(log.Entries());
}

// Below the pace the writer's blocks cost no sync at all; the end of the
// body makes the one that raises the length to every byte.
TEST_F(LengthCommitterTest, BlocksBelowThePaceSyncNothingUntilTheEnd) {
  SyncLog log;
  LengthCommitter committer(log, SyncPace{kMiB, kNever, 1});
  committer.Start(fd_, 0, log);
  Write(committer, kMiB - 4096, 4096);
  EXPECT_TRUE(log.Entries().empty());
  committer.Finish();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"sync " + std::to_string(kMiB - 4096),
                                                     "commit " + std::to_string(kMiB - 4096)}));
}

// A body that has not reached the pace's bytes is still synced and raised
// once the pace's time passed. A slow machine may let that time pass
// between the two blocks as well, so the raises are only held to rise and
// to end at the whole body.
TEST_F(LengthCommitterTest, TheTimeOfThePaceRaisesAFewBytes) {
  SyncLog log;
  LengthCommitter committer(log, SyncPace{1024 * kMiB, 1, 1});
  committer.Start(fd_, 0, log);
  Write(committer, 8192, 4096);
  EXPECT_TRUE(log.WaitForCommit(8192));
  committer.Finish();
  const std::vector<int64_t> commits = log.Commits();
  ASSERT_FALSE(commits.empty());
  EXPECT_EQ(commits.back(), 8192);
  EXPECT_TRUE(std::is_sorted(commits.begin(), commits.end())) << commits.size();
  EXPECT_EQ(std::adjacent_find(commits.begin(), commits.end()), commits.end());
  ExpectEachCommitAfterItsSync(log.Entries());
}

// A small body costs no thread: its end syncs it. The body's bytes past the
// pace's ThreadAfter start the thread, and the end joins it.
TEST_F(LengthCommitterTest, ASmallBodyStartsNoThread) {
  SyncLog log;
  LengthCommitter committer(log, SyncPace{1024 * kMiB, kNever, 64 * 1024});
  const int threads = SyncThreads();
  committer.Start(fd_, 0, log);
  Write(committer, 60 * 1024, 4096);
  EXPECT_EQ(SyncThreads(), threads);
  Write(committer, 4096, 4096);
  EXPECT_EQ(SyncThreads(), threads + 1);
  committer.Finish();
  EXPECT_EQ(SyncThreads(), threads);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"sync 65536", "commit 65536"}));
}

// Files written at once (a download in segments) share one sync thread,
// which syncs each on its own pace and ends with the last of them.
TEST_F(LengthCommitterTest, FilesWrittenAtOnceShareOneThread) {
  const int other_fd = open(dir_.File("side.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other_fd, 0);
  SyncLog log;
  SyncLog other_log;
  LengthCommitter committer(log, SyncPace{1024 * kMiB, 1, 1});
  LengthCommitter other(other_log, SyncPace{1024 * kMiB, 1, 1});
  const int threads = SyncThreads();
  committer.Start(fd_, 0, log);
  other.Start(other_fd, 0, other_log);
  Write(committer, 4096, 4096);
  ASSERT_EQ(write(other_fd, "side", 4), 4);
  other.Reached(4);
  EXPECT_EQ(SyncThreads(), threads + 1);
  EXPECT_TRUE(log.WaitForCommit(4096));
  EXPECT_TRUE(other_log.WaitForCommit(4));
  other.Finish();
  EXPECT_EQ(SyncThreads(), threads + 1);
  committer.Finish();
  EXPECT_EQ(SyncThreads(), threads);
  close(other_fd);
  ExpectEachCommitAfterItsSync(log.Entries());
  ExpectEachCommitAfterItsSync(other_log.Entries());
}

// A sync that fails raises nothing, neither on the way nor at the end.
TEST_F(LengthCommitterTest, AFailedSyncRaisesNothing) {
  SyncLog log(EIO);
  LengthCommitter committer(log, SyncPace{64 * 1024, kNever, 1});
  committer.Start(fd_, 0, log);
  Write(committer, 1024 * 1024, 64 * 1024);
  committer.Finish();
  EXPECT_TRUE(log.Commits().empty());
  EXPECT_FALSE(log.Entries().empty());
}

// A resumed file starts from its committed bytes: nothing to sync without
// new ones; a removed file is synced no more; and a committer serves
// another body after the end of one.
TEST_F(LengthCommitterTest, SyncsOnlyTheNewBytesOfTheBodyItServes) {
  SyncLog log;
  LengthCommitter committer(log, SyncPace{kMiB, kNever, 1});
  Write(committer, 8192, 8192);  // before Start: a file of earlier bytes
  committer.Start(fd_, 8192, log);
  committer.Finish();
  EXPECT_TRUE(log.Entries().empty());

  committer.Start(fd_, 8192, log);
  Write(committer, 4096, 4096);
  committer.Abandon();
  EXPECT_TRUE(log.Entries().empty());

  committer.Start(fd_, 8192 + 4096, log);
  Write(committer, 4096, 4096);
  committer.Finish();
  EXPECT_EQ(log.Commits(), std::vector<int64_t>{8192 + 2 * 4096});
}

}  // namespace
