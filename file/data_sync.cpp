#include "file/data_sync.h"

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
    while (fdatasync(fd) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

 private:
  const bool skipped_ = SyncsSkippedForTheBenchmark();
};

}  // namespace

DataSync& SystemDataSync() {
  static SystemSync system;
  return system;
}
