/*
 * Maps the interface onto the Linux sync calls and hands each failure back as its errno value. One
 * object, built at the first SystemDataSync() call, serves the whole process, so the environment
 * is read once and a later change to it has no effect.
 */
#include "file/data_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool SyncsSkippedForTheBenchmark() {
  const char* value = std::getenv("TUGLINE_NO_SYNC");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

class SystemSync : public DataSync {
 public:
  int SyncData(int fd) override {
    if (skipped_) return 0;
    // Only a wait cut short by a signal is repeated.
    while (fdatasync(fd) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  void StartWriting(int fd, int64_t offset, int64_t count) override {
    if (!skipped_) sync_file_range(fd, offset, count, SYNC_FILE_RANGE_WRITE);
  }
  int SyncFileSystem(int fd) override {
    if (skipped_) return 0;
    return syncfs(fd) == 0 ? 0 : errno;
  }

 private:
  const bool skipped_ = SyncsSkippedForTheBenchmark();
};

}  // namespace

DataSync& SystemDataSync() {
  static SystemSync system;
  return system;
}
