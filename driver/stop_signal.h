// A graceful stop on SIGINT or SIGTERM.
//
// Once the handlers are installed, the first of those signals asks the run
// to stop: StopFlag() becomes non-zero, and the receiving side of the watched
// socket is shut down, so that a receive waiting at that moment, or about to
// wait, returns at once instead of after the socket's time-out. The run then
// writes what it has received, closes the file and ends with its own message
// and status. The handlers reset themselves: a second signal ends the process
// the usual way.
#ifndef TUGLINE_DRIVER_STOP_SIGNAL_H
#define TUGLINE_DRIVER_STOP_SIGNAL_H

#include <csignal>

void InstallStopHandlers();

// Non-zero once a stop was asked for.
const volatile std::sig_atomic_t* StopFlag();
bool StopRequested();

// While it lives, a stop signal also shuts down the receiving side of handle.
class StopWatchedSocket {
 public:
  explicit StopWatchedSocket(int handle);
  ~StopWatchedSocket();
  StopWatchedSocket(const StopWatchedSocket&) = delete;
  StopWatchedSocket& operator=(const StopWatchedSocket&) = delete;
};

#endif  // TUGLINE_DRIVER_STOP_SIGNAL_H
