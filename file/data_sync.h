// DataSync: fdatasync(2) on an open descriptor, and the start of the
// writing of a range to disk without a wait (sync_file_range(2) with
// SYNC_FILE_RANGE_WRITE), behind an interface so that a test can see each
// sync in its order among the writes of a record, or make one fail.
//
// The system's sync knows one switch, for the benchmark alone (bench/run.sh):
// with TUGLINE_NO_SYNC=1 in the environment it syncs nothing and says it
// did, and starts no writing, so that a download can be timed against the same download without
// its syncs. It is no setting for users: a committed length raised without a
// sync may name bytes that a crash takes away.
#ifndef TUGLINE_FILE_DATA_SYNC_H
#define TUGLINE_FILE_DATA_SYNC_H

#include <cstdint>

class DataSync {
 public:
  virtual ~DataSync() = default;
  // 0 once the data of the file open on fd written before the call is on
  // disk, with what is needed to read it back (its size); else errno.
  virtual int SyncData(int fd) = 0;
  // Starts writing the count bytes from offset to disk, and returns at
  // once; a hint, whose failure changes nothing.
  virtual void StartWriting(int fd, int64_t offset, int64_t count) = 0;
  // 0 once all data written before the call to the file system that holds
  // the file open on fd is on disk (syncfs(2)); else errno.
  virtual int SyncFileSystem(int fd) = 0;
};

DataSync& SystemDataSync();

#endif  // TUGLINE_FILE_DATA_SYNC_H
