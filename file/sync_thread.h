// SyncThread: the one thread of the process that syncs files for their
// committers (length_committer.h), however many files are written at once:
// a download in segments writes its output file and a side file for each
// segment. It runs while any file takes part, and ends with the last one; it
// takes no signal (net/quiet_thread.h).
//
// Each round it asks every file to sync if its sync is due: asked for (its
// writer passed its bytes and woke the thread) or due by the clock. Between
// rounds it sleeps until it is woken or the earliest file's clock runs out.
// The files are not owned; Leave waits until the thread is done with the
// file, so a file that left may go. The thread is named kSyncThreadName, as
// ps -L and top -H show it.
#ifndef TUGLINE_FILE_SYNC_THREAD_H
#define TUGLINE_FILE_SYNC_THREAD_H

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using SyncClock = std::chrono::steady_clock;

constexpr char kSyncThreadName[] = "tugline-sync";

// A file that the thread syncs.
class SyncedFile {
 public:
  virtual ~SyncedFile() = default;
  // When its sync is due by the clock.
  virtual SyncClock::time_point SyncDue() const = 0;
  // On the thread: syncs the file when its sync is asked for or due at now.
  virtual void SyncIfDue(SyncClock::time_point now) = 0;
};

class SyncThread {
 public:
  static SyncThread& OfProcess();
  SyncThread(const SyncThread&) = delete;
  SyncThread& operator=(const SyncThread&) = delete;

  // The file takes part, and the thread starts when it is the first; false,
  // with nothing started, when no thread can be had.
  bool Join(SyncedFile& file);
  // The file takes part no more; once this returns, the thread does not
  // touch it. The last one ends the thread.
  void Leave(SyncedFile& file);
  // A file asks for its sync.
  void Wake();

 private:
  SyncThread() = default;
  static void* RunThread(void* thread);
  void Run();
  SyncClock::time_point EarliestDue() const;

  std::mutex lifecycle_;  // Join and Leave, one at a time
  bool running_ = false;  // under lifecycle_
  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable wakes_;
  std::condition_variable rounds_;  // a file was served
  std::vector<SyncedFile*> files_;
  SyncedFile* busy_ = nullptr;  // the file the thread serves now
  bool woken_ = false;
  bool stopping_ = false;
};

#endif  // TUGLINE_FILE_SYNC_THREAD_H
