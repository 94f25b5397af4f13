#include "file/output_lock.h"

#include <fcntl.h>

#include <cerrno>

WriteLock TakeWriteLock(int fd) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  int taken = fcntl(fd, F_OFD_SETLK, &whole);
  while (taken != 0 && errno == EINTR) taken = fcntl(fd, F_OFD_SETLK, &whole);
  if (taken == 0) return WriteLock::kHeld;
  if (errno == EAGAIN || errno == EACCES) return WriteLock::kBusy;
  // An old kernel (EINVAL) or a file system without locks (ENOLCK): the run
  // writes as it did before there was a lock.
  return WriteLock::kUnavailable;
}
