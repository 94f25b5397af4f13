#include "file/length_committer.h"

#include <chrono>

#include "net/quiet_thread.h"

void LengthCommitter::Start(int fd, int64_t committed, CommittedRecord& record) {
  Finish();
  fd_ = fd;
  record_ = &record;
  committed_ = committed;
  started_ = true;
  thread_tried_ = false;
  stopping_ = false;
  wake_asked_.store(false);
  end_.store(committed);
  sync_at_.store(committed + pace_.ThreadAfter, std::memory_order_relaxed);
}

void LengthCommitter::Due(int64_t end) {
  if (!started_) return;
  if (!thread_tried_) {
    thread_tried_ = true;
    sync_at_.store(committed_ + pace_.Bytes, std::memory_order_relaxed);
    thread_running_ = StartQuietThread(thread_, RunThread, this) == 0;
    if (end < committed_ + pace_.Bytes) return;
  }
  if (!thread_running_) {
    sync_at_.store(end + pace_.Bytes, std::memory_order_relaxed);
    SyncUpTo(end);
    return;
  }
  // Once per sync asked for: the blocks that come before the thread took
  // the request ask nothing more.
  if (wake_asked_.exchange(true)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  wakes_.notify_one();
}

void* LengthCommitter::RunThread(void* committer) {
  static_cast<LengthCommitter*>(committer)->Run();
  return nullptr;
}

void LengthCommitter::Run() {
  const std::chrono::milliseconds interval(pace_.Milliseconds);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wakes_.wait_for(lock, interval, [this] { return stopping_ || wake_asked_.load(); });
    if (stopping_) return;
    lock.unlock();
    const int64_t end = end_.load(std::memory_order_acquire);
    sync_at_.store(end + pace_.Bytes, std::memory_order_relaxed);
    wake_asked_.store(false);
    SyncUpTo(end);
    lock.lock();
  }
}

// Only bytes written before the sync began count: end was read before it.
void LengthCommitter::SyncUpTo(int64_t end) {
  if (end <= committed_) return;
  if (sync_.SyncData(fd_) != 0) return;
  record_->Commit(end);
  committed_ = end;
}

// The thread may set a new threshold until it ends: the one that asks for
// nothing comes after.
void LengthCommitter::StopThread() {
  if (thread_running_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wakes_.notify_one();
    pthread_join(thread_, nullptr);
    thread_running_ = false;
  }
  sync_at_.store(INT64_MAX, std::memory_order_relaxed);
}

void LengthCommitter::Finish() {
  if (!started_) return;
  StopThread();
  started_ = false;
  SyncUpTo(end_.load(std::memory_order_acquire));
}

void LengthCommitter::Abandon() {
  StopThread();
  started_ = false;
}
