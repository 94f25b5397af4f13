#include "file/update_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "file/beside_names.h"
#include "file/output_record.h"
#include "file/record_file.h"
#include "file/side_file.h"

Estring UpdateFileName(const Estring& output_name) {
  const BesideNames names = BesideNamesOf(output_name);
  return (names.Folder + names.Prefix + kUpdateSuffix).c_str();
}

FileOrigin UpdateFileRecord(const Estring& output_name) {
  const Estring name = UpdateFileName(output_name);
  const int fd = open(name.Text(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FileOrigin();
  struct stat info;
  FileOrigin record;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    record = OutputRecord(name, fd, SystemFileAttributes()).Read();
  }
  close(fd);
  return record;
}

// A name without an update file costs one unlink, which a run of many small
// files makes for each of them.
void RemoveUpdateFile(const Estring& output_name) {
  const Estring name = UpdateFileName(output_name);
  if (unlink(name.Text()) != 0) return;
  RemoveRecordFile(name);
  for (auto& side : SideFile::FindAll(name)) side->Remove();
}

// The new file first: a crash before its old record file goes leaves the new
// bytes with the old version's record, whose validator the server no longer
// names, so no run appends to them; the other order could leave the old
// bytes without a record, which a run would resume with any version.
bool ReplaceWithUpdate(const Estring& output_name) {
  if (std::rename(UpdateFileName(output_name).Text(), output_name.Text()) != 0) return false;
  RemoveRecordFile(output_name);
  SyncFolder(BesideNamesOf(output_name).Folder);
  return true;
}
