#include "driver/stop_signal.h"

#include <sys/socket.h>

#include <cerrno>
#include <csignal>

namespace {

volatile std::sig_atomic_t stop_requested = 0;
// A descriptor fits a sig_atomic_t (an int here); -1 when none is watched.
volatile std::sig_atomic_t watched_socket = -1;

extern "C" void OnStopSignal(int) {
  // The interrupted code may be about to read errno of its own failed call.
  int saved_errno = errno;
  stop_requested = 1;
  int handle = watched_socket;
  // shutdown() is async-signal-safe; it wakes a poll() or recv() in
  // progress and makes the next one return at once, so the signal cannot
  // slip in between a check of the flag and the wait.
  if (handle >= 0) shutdown(handle, SHUT_RD);
  errno = saved_errno;
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: an interrupted wait returns and the run sees the flag.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stop_requested != 0; }

StopWatchedSocket::StopWatchedSocket(int handle) { watched_socket = handle; }

void StopWatchedSocket::Follow(int handle) { watched_socket = handle; }

StopWatchedSocket::~StopWatchedSocket() { watched_socket = -1; }
