#include "file/output_record.h"

#include "file/record_file.h"

OutputRecord::OutputRecord(const Estring& output_name, int fd, FileAttributes& attributes)
    : output_name_(output_name), fd_(fd), attributes_(attributes) {}

// Only a file without attributes asks whether its file system has any.
FileOrigin OutputRecord::Read() {
  held_ = ReadFileOrigin(fd_, attributes_);
  if (!held_.IsEmpty() || !RefusesUserAttributes(fd_, attributes_)) return held_;
  in_record_file_ = true;
  RecordFile file(output_name_);
  held_ = ReadFileOrigin(fd_, file);
  return held_;
}

// A length in the attributes is all that Commit needs then; without one the
// whole record is read, wherever it is.
int64_t OutputRecord::ReadCommitted() {
  const int64_t committed = ReadCommittedLength(fd_, attributes_);
  if (committed < 0) return Read().Committed;
  held_.Committed = committed;
  return committed;
}

// Only attributes that could not be kept ask whether the file system has
// any.
void OutputRecord::Write(const FileOrigin& record) {
  held_ = record;
  if (!in_record_file_) {
    if (RecordRegularFileOrigin(fd_, record, attributes_) ||
        !RefusesUserAttributes(fd_, attributes_)) {
      return;
    }
    in_record_file_ = true;
  }
  RecordFile file(output_name_);
  RecordRegularFileOrigin(fd_, record, file);
  file.Save();
}

void OutputRecord::Commit(int64_t length) {
  if (!in_record_file_) {
    held_.Committed = length;
    RecordCommittedLength(fd_, length, attributes_);
    return;
  }
  FileOrigin record = held_;
  record.Committed = length;
  Write(record);
}
