// A graceful stop on SIGINT or SIGTERM.
//
// Once the handlers are installed, the first of those signals asks the run
// to stop: StopRequested() becomes true, and the receiving side of the watched
// socket is shut down, so that a receive waiting at that moment, or about to
// wait, returns at once instead of after the socket's time-out. The run then
// writes what it has received, closes the file and ends with its own message
// and status. The handlers reset themselves: a second signal ends the process
// the usual way.
#ifndef TUGLINE_DRIVER_STOP_SIGNAL_H
#define TUGLINE_DRIVER_STOP_SIGNAL_H

#include <atomic>
#include <cstdint>

#include "net/handle_listener.h"

void InstallStopHandlers();

// True once a stop was asked for; a StopToken can be made from it.
bool StopRequested();

// Sleeps for the milliseconds, or less when a stop signal comes: the wait
// lets SIGINT and SIGTERM through only inside ppoll, so one that lands just
// before it still cuts it; one that another thread takes ends it within a
// tenth of a second. False when a stop was asked for.
bool WaitUnlessStopped(int64_t milliseconds);

// While it lives, a stop signal also shuts down the receiving side of the
// watched handle (none when negative); runs side by side each have one. The handle must be current,
// so that a number the system hands out again is never shut down: a socket whose listener it is
// (NetTcpSocket::SetHandleListener) tells it each new handle; Follow() sets one by hand.
class StopWatchedSocket : public HandleListener {
 public:
  explicit StopWatchedSocket(int handle);
  void Follow(int handle);
  void HandleChanged(int handle) override { Follow(handle); }
  ~StopWatchedSocket();
  StopWatchedSocket(const StopWatchedSocket&) = delete;
  StopWatchedSocket& operator=(const StopWatchedSocket&) = delete;

 private:
  std::atomic<int>* slot_ = nullptr;
};

#endif  // TUGLINE_DRIVER_STOP_SIGNAL_H
