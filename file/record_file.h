// RecordFile: the record of an output file whose file system refuses user
// extended attributes, kept in a small file beside it instead:
// ".NAME.tugline-record" in its folder (beside_names.h), one line
// "ATTRIBUTE=VALUE" for each attribute the record would carry
// (file_origin.h), such as
//
//   user.tugline.committed=1048576
//   user.tugline.etag="5f-abc"
//
// As FileAttributes it is read and changed in memory (the descriptor given
// to its calls is not used), so that ReadFileOrigin and RecordFileOrigin
// read and write it as they do attributes, with the same checks; Save puts
// it on disk by the rules of a record that must survive a crash: written to
// ".NAME.tugline-record.new", synced, renamed over the record file, and the
// folder synced, so that a reader finds the old record or the new one,
// whole. A value that cannot stand on a line (a line end, a zero byte) is
// refused (EINVAL), so it reads as absent, as any unfit value does.
#ifndef TUGLINE_FILE_RECORD_FILE_H
#define TUGLINE_FILE_RECORD_FILE_H

#include <string>
#include <utility>
#include <vector>

#include "file/file_origin.h"
#include "text/estring.h"

class RecordFile : public FileAttributes {
 public:
  // The record file of output_name as it is now: empty when there is none,
  // or it cannot be read.
  explicit RecordFile(const Estring& output_name);

  AttributeRead Get(int fd, const char* name, char* value, size_t capacity) override;
  int Set(int fd, const char* name, const char* value, size_t size) override;
  int Remove(int fd, const char* name) override;
  // False when a step failed; the record file is then as it was.
  bool Save() const;

 private:
  std::string path_;
  std::string folder_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The record file's suffix after the side files' prefix (beside_names.h),
// and that of its temporary file: no side file's name.
bool IsRecordFileSuffix(const std::string& suffix);

// Removes the record file of output_name and its temporary file, if any.
void RemoveRecordFile(const Estring& output_name);

#endif  // TUGLINE_FILE_RECORD_FILE_H
