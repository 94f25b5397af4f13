// CommitBatch: the last sync of many small downloads at once. A body's end
// syncs its file before its committed length says it is whole; for a list
// of a thousand small files one fdatasync each is most of the run's time.
// Their files wait here instead (OutputFile::DeferLastSync) and are synced
// together, one syncfs for each file system they are on, before each one's
// committed length is raised to what it held when it waited: after a crash
// a file whose length was not raised yet is fetched again from its last
// committed byte, as any cut download is.
//
// Commit() runs the batch; the destructor runs what is left. A file that
// changed meanwhile (it no longer holds those bytes) is left as it is.
// Threads may Add at once; the object cannot be copied.
#ifndef TUGLINE_FILE_COMMIT_BATCH_H
#define TUGLINE_FILE_COMMIT_BATCH_H

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "text/estring.h"

class CommitBatch {
 public:
  // How many files wait before Add runs the batch itself.
  static constexpr size_t kMostWaiting = 256;

  CommitBatch() = default;
  ~CommitBatch() { Commit(); }
  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;

  // The file output_name holds length bytes, to be committed once synced.
  void Add(const Estring& output_name, int64_t length);
  void Commit();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, int64_t>> waiting_;
};

#endif  // TUGLINE_FILE_COMMIT_BATCH_H
