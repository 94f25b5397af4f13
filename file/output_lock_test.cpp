#include "file/output_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace {

int OpenForWriting(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}

// Each open of the file is a description of its own, as another run's
// would be: only one holds the lock at a time, and closing it hands the
// lock on. A second descriptor of the same description shares it.
TEST(OutputLockTest, OneOpenOfTheFileHoldsItUntilItIsClosed) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  const int first = OpenForWriting(path);
  const int second = OpenForWriting(path);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(TakeWriteLock(first), WriteLock::kHeld);
  EXPECT_EQ(TakeWriteLock(first), WriteLock::kHeld) << "taken again by its holder";
  EXPECT_EQ(TakeWriteLock(second), WriteLock::kBusy);
  const int shared = dup(first);
  ASSERT_GE(shared, 0);
  close(first);
  EXPECT_EQ(TakeWriteLock(second), WriteLock::kBusy) << "the duplicate keeps it";
  close(shared);
  EXPECT_EQ(TakeWriteLock(second), WriteLock::kHeld);
  close(second);
}

// A child process that takes the lock on path and then only waits to be
// killed; it is killed and reaped when the object goes, whatever the test
// did.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int told[2];
    if (pipe(told) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = OpenForWriting(path);
      const char verdict = fd >= 0 && TakeWriteLock(fd) == WriteLock::kHeld ? 'y' : 'n';
      if (write(told[1], &verdict, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(told[1]);
    char verdict = 0;
    holds_ = pid_ > 0 && read(told[0], &verdict, 1) == 1 && verdict == 'y';
    close(told[0]);
  }
  ~LockHolder() { Kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Holds() const { return holds_; }
  // SIGKILL: the process gets no chance to close anything.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

// The lock goes with its process, also one killed without a chance to
// close anything: a run that was killed never keeps the next one out.
TEST(OutputLockTest, ALockGoesWithAProcessThatWasKilled) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  LockHolder holder(path);
  ASSERT_TRUE(holder.Holds());
  const int fd = OpenForWriting(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TakeWriteLock(fd), WriteLock::kBusy);
  holder.Kill();
  EXPECT_EQ(TakeWriteLock(fd), WriteLock::kHeld);
  close(fd);
}

// A descriptor that cannot carry a write lock takes none and says so,
// instead of passing for another run's.
TEST(OutputLockTest, ADescriptorThatCannotBeLockedIsNotBusy) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteFile(path, "x");
  const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(TakeWriteLock(reader), WriteLock::kUnavailable);
  close(reader);
  EXPECT_EQ(TakeWriteLock(-1), WriteLock::kUnavailable);
}

}  // namespace
