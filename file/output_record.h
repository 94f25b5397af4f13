// OutputRecord: the record of an output file (file_origin.h, the committed
// length included) wherever the file keeps it: in its user extended
// attributes, or, where its file system refuses them (ENOTSUP: a ramfs,
// vfat, some NFS), in its record file beside it (record_file.h), which the
// next run finds there, so that a resumption on such a file system is proven
// by If-Range as it is elsewhere. The record file goes once the download is
// complete (side_file.h, RemoveSpentSideFiles).
//
// An OutputRecord keeps what it last read or wrote, so that the record file,
// which is written whole, can take a new committed length alone. It neither
// owns the descriptor nor the attribute calls it is given.
#ifndef TUGLINE_FILE_OUTPUT_RECORD_H
#define TUGLINE_FILE_OUTPUT_RECORD_H

#include <cstdint>

#include "file/data_sync.h"
#include "file/file_origin.h"
#include "file/length_committer.h"
#include "text/estring.h"

// The calls that the record and the syncs of an output file go through, and
// the pace of the syncs: the system's, unless a test puts its own in place.
struct RecordCalls {
  FileAttributes* Attributes = &SystemFileAttributes();
  DataSync* Sync = &SystemDataSync();
  SyncPace Pace;
};

class OutputRecord : public CommittedRecord {
 public:
  // The record of output_name, the regular file open on fd.
  OutputRecord(const Estring& output_name, int fd, FileAttributes& attributes);

  // Empty fields for whatever neither place holds.
  FileOrigin Read();
  // The committed length alone, in one call when the file's attributes
  // hold it; -1 when neither place does.
  int64_t ReadCommitted();
  // Makes the record say exactly record.
  void Write(const FileOrigin& record);
  // Makes the record say that length bytes are on disk.
  void Commit(int64_t length) override;
  // The record is kept in the record file beside the file.
  bool InRecordFile() const { return in_record_file_; }

 private:
  const Estring output_name_;
  const int fd_;
  FileAttributes& attributes_;
  bool in_record_file_ = false;  // the file system refuses user attributes
  FileOrigin held_;
};

#endif  // TUGLINE_FILE_OUTPUT_RECORD_H
