// FileSizeLimit: while it lives, the system refuses bytes beyond a file size
// (RLIMIT_FSIZE), as a full disk does, and SIGXFSZ is ignored, so that the
// refused write fails instead of ending the test. The object cannot be
// copied; it restores the limit and the signal's handler when it goes.
#ifndef TUGLINE_TESTING_FILE_SIZE_LIMIT_H
#define TUGLINE_TESTING_FILE_SIZE_LIMIT_H

#include <sys/resource.h>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
  bool ok_ = false;
};

#endif  // TUGLINE_TESTING_FILE_SIZE_LIMIT_H
