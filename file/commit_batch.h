// CommitBatch: the last sync of many small downloads at once. A body's end
// syncs its file before its committed length says it is whole; for a list
// of a thousand small files one fdatasync each is most of the run's time.
// Their files wait here instead (OutputFile::DeferLastSync) and are synced
// together, one syncfs for each file system they are on, before each one's
// committed length is raised to what it held when it waited: after a crash
// a file whose length was not raised yet is fetched again from its last
// committed byte, as any cut download is.
//
// A batch that fills up (kMostWaiting files) is committed on a thread of
// the batch's own, started with the first full batch, while the downloads
// go on: on a disk each syncfs is a wait of milliseconds. Commit() commits
// every file added so far, on that thread when there is one, and returns
// once each is done; the destructor commits what is left and ends the
// thread. A file that changed meanwhile (it no longer holds those bytes)
// is left as it is. Threads may Add at once; the object cannot be copied.
#ifndef TUGLINE_FILE_COMMIT_BATCH_H
#define TUGLINE_FILE_COMMIT_BATCH_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "text/estring.h"

class CommitBatch {
 public:
  // How many files wait before they are handed to the thread.
  static constexpr size_t kMostWaiting = 256;

  CommitBatch() = default;
  ~CommitBatch();
  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;

  // The file output_name holds length bytes, to be committed once synced.
  void Add(const Estring& output_name, int64_t length);
  void Commit();

 private:
  using Files = std::vector<std::pair<std::string, int64_t>>;
  // The thread's work: each batch handed to it, in turn, until the end.
  void CommitHanded();
  // The waiting files become a batch for the thread; mutex_ held.
  void HandOverWaiting();

  std::mutex mutex_;
  std::condition_variable changed_;
  Files waiting_;
  std::vector<Files> handed_;  // full batches, for the thread
  bool committing_ = false;    // the thread is at a batch
  bool ending_ = false;
  std::thread thread_;  // declared last: it starts once the rest is there
};

#endif  // TUGLINE_FILE_COMMIT_BATCH_H
