#include "file/sync_thread.h"

#include <algorithm>

#include "net/quiet_thread.h"

SyncThread& SyncThread::OfProcess() {
  // Never destroyed: a file may still be served while the process exits.
  static SyncThread* thread = new SyncThread();
  return *thread;
}

bool SyncThread::Join(SyncedFile& file) {
  std::lock_guard<std::mutex> life(lifecycle_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    stopping_ = false;
    if (StartQuietThread(thread_, RunThread, this) != 0) return false;
    pthread_setname_np(thread_, kSyncThreadName);
    running_ = true;
  }
  files_.push_back(&file);
  // Its clock may run out before the thread's sleep does.
  woken_ = true;
  wakes_.notify_one();
  return true;
}

void SyncThread::Leave(SyncedFile& file) {
  std::lock_guard<std::mutex> life(lifecycle_);
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = std::find(files_.begin(), files_.end(), &file);
  if (found == files_.end()) return;
  files_.erase(found);
  rounds_.wait(lock, [&] { return busy_ != &file; });
  if (!files_.empty()) return;
  stopping_ = true;
  lock.unlock();
  wakes_.notify_one();
  pthread_join(thread_, nullptr);
  running_ = false;
}

void SyncThread::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  wakes_.notify_one();
}

void* SyncThread::RunThread(void* thread) {
  static_cast<SyncThread*>(thread)->Run();
  return nullptr;
}

SyncClock::time_point SyncThread::EarliestDue() const {
  SyncClock::time_point earliest = SyncClock::time_point::max();
  for (const SyncedFile* file : files_) earliest = std::min(earliest, file->SyncDue());
  return earliest;
}

// A file that leaves during a round is skipped or served once more; either
// is harmless, as a file syncs only when its sync is due.
void SyncThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto woken_or_stopping = [this] { return woken_ || stopping_; };
    const SyncClock::time_point due = EarliestDue();
    if (due == SyncClock::time_point::max()) {
      wakes_.wait(lock, woken_or_stopping);
    } else {
      wakes_.wait_until(lock, due, woken_or_stopping);
    }
    if (stopping_) return;
    woken_ = false;
    const SyncClock::time_point now = SyncClock::now();
    for (size_t i = 0; i < files_.size(); ++i) {
      SyncedFile* file = files_[i];
      busy_ = file;
      lock.unlock();
      file->SyncIfDue(now);
      lock.lock();
      busy_ = nullptr;
      rounds_.notify_all();
    }
  }
}
