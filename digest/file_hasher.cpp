#include "digest/file_hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  if (start_failure_ == 0) start_failure_ = StartThreads();
  return start_failure_;
}

int FileHasher::Prepare(int descriptor, DigestAlgorithm algorithm) {
  int code = digest_.Begin(algorithm);
  if (code != 0) return Fail(code, digest_.ErrorText());
  code = OpenReader(descriptor);
  if (code != 0) return code;
  if (!ring_.Allocate(kBlockSize))
    return Fail(kDigestFailed, "no memory for reading the file back");
  return 0;
}

int FileHasher::OpenReader(int descriptor) {
  reader_ = OpenForReading(descriptor);
  if (reader_ >= 0) return 0;
  const int error = errno;
  return Fail(kDigestReadFailed, Estring("the file could not be opened for its digest (") +
                                     std::strerror(error) + ")");
}

// The threads take no signal: the program's stop signals must reach the
// writer, whose waits they interrupt.
int FileHasher::StartThreads() {
  digest_running_ = StartQuietThread(digest_thread_, RunDigest, this) == 0;
  reader_running_ = digest_running_ && StartQuietThread(reader_thread_, RunReader, this) == 0;
  if (reader_running_) return 0;
  ring_.Stop();
  JoinThreads();
  return Fail(kDigestFailed, "no thread could be started for the digest");
}

void* FileHasher::RunReader(void* hasher) {
  static_cast<FileHasher*>(hasher)->ReadAll();
  return nullptr;
}

void* FileHasher::RunDigest(void* hasher) {
  static_cast<FileHasher*>(hasher)->DigestAll();
  return nullptr;
}

void FileHasher::ReadAll() {
  int64_t read = 0;
  for (;;) {
    const int64_t available = available_.load();
    if (read < available) {
      if (stopping_.load(std::memory_order_relaxed) || !ReadBlock(read, available)) break;
    } else if (!WaitForBytes(read)) {
      break;
    }
  }
  ring_.Close();
}

bool FileHasher::ReadBlock(int64_t& read, int64_t available) {
  char* block = ring_.Room();
  if (block == nullptr) return false;
  const int64_t due = available - read;
  const size_t wanted =
      due < static_cast<int64_t>(kBlockSize) ? static_cast<size_t>(due) : kBlockSize;
  ssize_t count;
  do {
    count = pread(reader_, block, wanted, read);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) {
    read_failure_ = count < 0 ? kDigestReadFailed : kDigestFileShort;
    read_errno_ = errno;
    return false;
  }
  ring_.Submit(static_cast<size_t>(count));
  read += count;
  return true;
}

// The writer reads wake_at_ after it stores available_, the reader reads
// available_ after it stores wake_at_ (both sequentially consistent), so at
// least one of them sees the other's store: either the reader does not
// sleep, or the writer wakes it. The reader sets wake_at_ under the mutex
// and the writer takes the mutex before its notification, so that cannot
// come between the reader's last check and its sleep.
bool FileHasher::WaitForBytes(int64_t read) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_at_.store(read + kWakeBytes);
  reader_wakes_.wait(lock, [this, read] {
    return available_.load() >= read + kWakeBytes || finishing_.load() || stopping_.load();
  });
  wake_at_.store(kNotWaiting);
  if (stopping_.load()) return false;
  return !finishing_.load() || available_.load() > read;
}

// A digest that fails stops the reader too.
void FileHasher::DigestAll() {
  int64_t hashed = 0;
  size_t count = 0;
  while (const char* block = ring_.Next(count)) {
    digest_failure_ = digest_.Update(block, count);
    ring_.Release();
    if (digest_failure_ != 0) {
      ring_.Stop();
      break;
    }
    hashed += static_cast<int64_t>(count);
  }
  hashed_ = hashed;
}

void FileHasher::Advance(int64_t bytes_in_file) {
  available_.store(bytes_in_file);
  if (bytes_in_file >= wake_at_.load()) WakeReader();
}

void FileHasher::WakeReader() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  reader_wakes_.notify_one();
}

int FileHasher::Finish(int64_t final_size, DigestValue& digest) {
  digest = DigestValue();
  if (!reader_running_) {
    if (start_failure_ != 0) return start_failure_;
    return Fail(kDigestFailed, "the digest of the file was not started");
  }
  available_.store(final_size);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_.store(true);
  }
  reader_wakes_.notify_one();
  JoinThreads();
  if (digest_failure_ != 0) return Fail(digest_failure_, digest_.ErrorText());
  if (read_failure_ == kDigestReadFailed) {
    return Fail(read_failure_, Estring("the file could not be read back for its digest (") +
                                   std::strerror(read_errno_) + ")");
  }
  if (read_failure_ == kDigestFileShort) {
    return Fail(read_failure_, "the file holds fewer bytes than were written to it");
  }
  if (hashed_ != final_size) return Fail(kDigestFailed, "the file grew past its final size");
  int code = digest_.Finish(digest);
  return code == 0 ? 0 : Fail(code, digest_.ErrorText());
}

void FileHasher::Abandon() {
  if (!reader_running_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  reader_wakes_.notify_one();
  ring_.Stop();
  JoinThreads();
}

void FileHasher::JoinThreads() {
  if (reader_running_) pthread_join(reader_thread_, nullptr);
  if (digest_running_) pthread_join(digest_thread_, nullptr);
  reader_running_ = false;
  digest_running_ = false;
}

int FileHasher::Fail(int code, const Estring& reason) {
  error_text_ = reason;
  return code;
}
