#include "file/output_record.h"

#include "file/record_file.h"

OutputRecord::OutputRecord(const Estring& output_name, int fd, FileAttributes& attributes)
    : output_name_(output_name),
      fd_(fd),
      attributes_(attributes),
      in_record_file_(RefusesUserAttributes(fd, attributes)) {}

FileOrigin OutputRecord::Read() {
  if (in_record_file_) {
    RecordFile file(output_name_);
    held_ = ReadFileOrigin(fd_, file);
  } else {
    held_ = ReadFileOrigin(fd_, attributes_);
  }
  return held_;
}

void OutputRecord::Write(const FileOrigin& record) {
  held_ = record;
  if (!in_record_file_) {
    RecordFileOrigin(fd_, record, attributes_);
    return;
  }
  RecordFile file(output_name_);
  RecordFileOrigin(fd_, record, file);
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
