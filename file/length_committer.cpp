#include "file/length_committer.h"

#include <algorithm>
#include <chrono>

void LengthCommitter::Start(int fd, int64_t committed, CommittedRecord& record) {
  Finish();
  fd_ = fd;
  record_ = &record;
  committed_ = committed;
  writing_from_ = committed;
  started_ = true;
  joined_ = false;
  asked_.store(false);
  end_.store(committed);
  sync_at_.store(committed + pace_.ThreadAfter, std::memory_order_relaxed);
}

void LengthCommitter::Due(int64_t end) {
  if (!started_) return;
  if (!joined_) {
    // Once joined, the thread may raise committed_ at any moment.
    joined_ = true;
    const int64_t first_sync_at = committed_ + pace_.Bytes;
    const int64_t first_writing_at = committed_ + std::min(pace_.Bytes, pace_.WritingBytes);
    last_sync_ = SyncClock::now();
    sync_at_.store(first_writing_at, std::memory_order_relaxed);
    on_thread_ = SyncThread::OfProcess().Join(*this);
    if (!on_thread_) sync_at_.store(first_sync_at, std::memory_order_relaxed);
    if (end < (on_thread_ ? first_writing_at : first_sync_at)) return;
  }
  if (!on_thread_) {
    sync_at_.store(end + pace_.Bytes, std::memory_order_relaxed);
    SyncUpTo(end);
    return;
  }
  // Once per sync asked for: the blocks that come before the thread took
  // the request ask nothing more.
  if (asked_.exchange(true)) return;
  SyncThread::OfProcess().Wake();
}

SyncClock::time_point LengthCommitter::SyncDue() const {
  return last_sync_ + std::chrono::milliseconds(pace_.Milliseconds);
}

// The threshold moves before the request is taken, so that the blocks
// written meanwhile ask for the next sync only past it. A request short of
// the pace's bytes starts the writing of the newest bytes alone.
void LengthCommitter::SyncIfDue(SyncClock::time_point now) {
  const bool due_by_clock = now >= SyncDue();
  if (!asked_.load() && !due_by_clock) return;
  const int64_t end = end_.load(std::memory_order_acquire);
  const bool sync = due_by_clock || end - committed_ >= pace_.Bytes;
  const int64_t next_sync_at = sync ? end + pace_.Bytes : committed_ + pace_.Bytes;
  sync_at_.store(std::min(next_sync_at, end + pace_.WritingBytes), std::memory_order_relaxed);
  asked_.store(false);
  if (!sync) {
    StartWritingUpTo(end);
    return;
  }
  last_sync_ = now;
  SyncUpTo(end);
}

void LengthCommitter::StartWritingUpTo(int64_t end) {
  if (end <= writing_from_) return;
  sync_.StartWriting(fd_, writing_from_, end - writing_from_);
  writing_from_ = end;
}

// Only bytes written before the sync began count: end was read before it.
void LengthCommitter::SyncUpTo(int64_t end) {
  if (end <= committed_) return;
  if (sync_.SyncData(fd_) != 0) return;
  record_->Commit(end);
  committed_ = end;
  writing_from_ = std::max(writing_from_, end);
}

// The thread may set a new threshold until the file left it: the one that
// asks for nothing comes after.
void LengthCommitter::Leave() {
  if (on_thread_) SyncThread::OfProcess().Leave(*this);
  on_thread_ = false;
  started_ = false;
  sync_at_.store(INT64_MAX, std::memory_order_relaxed);
}

void LengthCommitter::Finish() {
  if (!started_) return;
  Leave();
  SyncUpTo(end_.load(std::memory_order_acquire));
}

void LengthCommitter::Abandon() { Leave(); }

int64_t LengthCommitter::FinishLater() {
  if (!started_) return -1;
  Leave();
  const int64_t end = end_.load(std::memory_order_acquire);
  return end > committed_ ? end : -1;
}
