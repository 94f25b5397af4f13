/*
 * Keeps one width for one descriptor, and reads it afresh when the signal handler has set
 * size_changed or another descriptor is asked for.
 */
#include "console/terminal_size.h"

#include <sys/ioctl.h>

#include <csignal>

namespace {

// Set until the first read, so that the size is read then.
volatile std::sig_atomic_t size_changed = 1;
int known_fd = -1;
int known_columns = kAssumedColumns;

extern "C" void OnTerminalResized(int) { size_changed = 1; }

}  // namespace

int TerminalColumns(int fd) {
  if (size_changed != 0 || fd != known_fd) {
    // Cleared before the read: a resize that arrives during it sets the flag again and is seen by
    // the next call.
    size_changed = 0;
    known_fd = fd;
    winsize size = {};
    bool told = ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    known_columns = told ? size.ws_col : kAssumedColumns;
  }
  return known_columns;
}

void WatchTerminalSize() {
  struct sigaction action = {};
  action.sa_handler = OnTerminalResized;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}
