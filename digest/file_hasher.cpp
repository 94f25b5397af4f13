#include "digest/file_hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/quiet_thread.h"

namespace {

// A descriptor open for reading on the file that descriptor is open on.
// A write-only one is reopened through /proc, which leads to the same file
// whatever became of its name.
int OpenForReading(int descriptor) {
  int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_ACCMODE) != O_WRONLY) return fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
  int reader;
  do {
    reader = open(path, O_RDONLY | O_CLOEXEC);
  } while (reader < 0 && errno == EINTR);
  return reader;
}

}  // namespace

FileHasher::~FileHasher() {
  Abandon();
  if (reader_ >= 0) close(reader_);
}

int FileHasher::Start(int descriptor, DigestAlgorithm algorithm) {
  start_failure_ = Prepare(descriptor, algorithm);
  if (start_failure_ == 0) start_failure_ = StartThread();
  return start_failure_;
}

int FileHasher::Prepare(int descriptor, DigestAlgorithm algorithm) {
  int code = digest_.Begin(algorithm);
  if (code != 0) return Fail(code, digest_.ErrorText());
  code = OpenReader(descriptor);
  if (code != 0) return code;
  block_.reset(new (std::nothrow) char[kBlockSize]);
  if (block_ == nullptr) return Fail(kDigestFailed, "no memory for reading the file back");
  return 0;
}

int FileHasher::OpenReader(int descriptor) {
  reader_ = OpenForReading(descriptor);
  if (reader_ >= 0) return 0;
  const int error = errno;
  return Fail(kDigestReadFailed, Estring("the file could not be opened for its digest (") +
                                     std::strerror(error) + ")");
}

// The thread takes no signal: the program's stop signals must reach the
// writer, whose waits they interrupt.
int FileHasher::StartThread() {
  if (StartQuietThread(thread_, RunThread, this) != 0) {
    return Fail(kDigestFailed, "no thread could be started for the digest");
  }
  thread_running_ = true;
  return 0;
}

void* FileHasher::RunThread(void* hasher) {
  static_cast<FileHasher*>(hasher)->Run();
  return nullptr;
}

void FileHasher::Run() {
  int64_t hashed = 0;
  for (;;) {
    const int64_t available = available_.load();
    if (hashed < available) {
      if (stopping_.load(std::memory_order_relaxed) || !HashBlock(hashed, available)) break;
    } else if (!WaitForBytes(hashed)) {
      break;
    }
  }
  hashed_ = hashed;
}

bool FileHasher::HashBlock(int64_t& hashed, int64_t available) {
  const int64_t due = available - hashed;
  const size_t wanted =
      due < static_cast<int64_t>(kBlockSize) ? static_cast<size_t>(due) : kBlockSize;
  ssize_t count;
  do {
    count = pread(reader_, block_.get(), wanted, hashed);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) {
    failure_ = count < 0 ? kDigestReadFailed : kDigestFileShort;
    failure_errno_ = errno;
    return false;
  }
  failure_ = digest_.Update(block_.get(), static_cast<size_t>(count));
  if (failure_ != 0) return false;
  hashed += count;
  return true;
}

// The writer reads wake_at_ after it stores available_, the hasher reads
// available_ after it stores wake_at_ (both sequentially consistent), so at
// least one of them sees the other's store: either the hasher does not
// sleep, or the writer wakes it. The hasher sets wake_at_ under the mutex
// and the writer takes the mutex before its notification, so that cannot
// come between the hasher's last check and its sleep.
bool FileHasher::WaitForBytes(int64_t hashed) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_at_.store(hashed + static_cast<int64_t>(kBlockSize));
  hasher_wakes_.wait(lock, [this, hashed] {
    return available_.load() >= hashed + static_cast<int64_t>(kBlockSize) || finishing_.load() ||
           stopping_.load();
  });
  wake_at_.store(kNotWaiting);
  if (stopping_.load()) return false;
  return !finishing_.load() || available_.load() > hashed;
}

void FileHasher::Advance(int64_t bytes_in_file) {
  available_.store(bytes_in_file);
  if (bytes_in_file >= wake_at_.load()) WakeHasher();
}

void FileHasher::WakeHasher() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  hasher_wakes_.notify_one();
}

int FileHasher::Finish(int64_t final_size, DigestValue& digest) {
  digest = DigestValue();
  if (!thread_running_) {
    if (start_failure_ != 0) return start_failure_;
    return Fail(kDigestFailed, "the digest of the file was not started");
  }
  available_.store(final_size);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_.store(true);
  }
  hasher_wakes_.notify_one();
  JoinThread();
  if (failure_ == kDigestReadFailed) {
    return Fail(failure_, Estring("the file could not be read back for its digest (") +
                              std::strerror(failure_errno_) + ")");
  }
  if (failure_ == kDigestFileShort) {
    return Fail(failure_, "the file holds fewer bytes than were written to it");
  }
  if (failure_ != 0) return Fail(failure_, digest_.ErrorText());
  if (hashed_ != final_size) return Fail(kDigestFailed, "the file grew past its final size");
  int code = digest_.Finish(digest);
  return code == 0 ? 0 : Fail(code, digest_.ErrorText());
}

void FileHasher::Abandon() {
  if (!thread_running_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  hasher_wakes_.notify_one();
  JoinThread();
}

void FileHasher::JoinThread() {
  pthread_join(thread_, nullptr);
  thread_running_ = false;
}

int FileHasher::Fail(int code, const Estring& reason) {
  error_text_ = reason;
  return code;
}
