#include "driver/stop_signal.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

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

namespace {

int64_t MonotonicMilliseconds() {
  timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool WaitUnlessStopped(int64_t milliseconds) {
  sigset_t stops;
  sigset_t before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &before);
  sigset_t during = before;
  sigdelset(&during, SIGINT);
  sigdelset(&during, SIGTERM);
  const int64_t end = MonotonicMilliseconds() + milliseconds;
  for (;;) {
    const int64_t left = end - MonotonicMilliseconds();
    if (stop_requested != 0 || left <= 0) break;
    timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    ppoll(nullptr, 0, &wait, &during);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return stop_requested == 0;
}

StopWatchedSocket::StopWatchedSocket(int handle) { watched_socket = handle; }

void StopWatchedSocket::Follow(int handle) { watched_socket = handle; }

StopWatchedSocket::~StopWatchedSocket() { watched_socket = -1; }
