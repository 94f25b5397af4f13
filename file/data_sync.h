// DataSync: fdatasync(2) on an open descriptor, behind an interface so that
// a test can see each sync in its order among the writes of a record, or
// make one fail.
//
// The system's sync knows one switch, for the benchmark alone (bench/run.sh):
// with TUGLINE_NO_SYNC=1 in the environment it syncs nothing and says it
// did, so that a download can be timed against the same download without
// its syncs. It is no setting for users: a committed length raised without a
// sync may name bytes that a crash takes away.
#ifndef TUGLINE_FILE_DATA_SYNC_H
#define TUGLINE_FILE_DATA_SYNC_H

class DataSync {
 public:
  virtual ~DataSync() = default;
  // 0 once the data of the file open on fd written before the call is on
  // disk, with what is needed to read it back (its size); else errno.
  virtual int SyncData(int fd) = 0;
};

DataSync& SystemDataSync();

#endif  // TUGLINE_FILE_DATA_SYNC_H
