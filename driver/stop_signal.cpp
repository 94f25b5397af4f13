#include "driver/stop_signal.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// Atomic, not only volatile: the handler runs on whichever thread the signal
// finds, and every download's thread reads the flag.
std::atomic<int> stop_requested{0};

// The watched handles of the runs side by side, one slot per run: kFree, or
// a run's slot holding its handle, -1 while it has none. Lock-free atomics
// of int, which a signal handler may read.
constexpr int kFree = -2;
constexpr int kSlots = 128;
std::atomic<int> watched_sockets[kSlots];
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler sets the flag and reads the slots");

struct SlotsStartFree {
  SlotsStartFree() {
    for (std::atomic<int>& slot : watched_sockets) slot = kFree;
  }
} slots_start_free;

extern "C" void OnStopSignal(int) {
  // The interrupted code may be about to read errno of its own failed call.
  int saved_errno = errno;
  stop_requested.store(1);
  // shutdown() is async-signal-safe; it wakes a poll() or recv() in
  // progress and makes the next one return at once, so the signal cannot
  // slip in between a check of the flag and the wait.
  for (std::atomic<int>& slot : watched_sockets) {
    const int handle = slot.load();
    if (handle >= 0) shutdown(handle, SHUT_RD);
  }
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

bool StopRequested() { return stop_requested.load() != 0; }

namespace {

constexpr int64_t kWaitSliceMs = 100;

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
    // A signal that another thread of the process takes wakes no wait here:
    // the flag is looked at again after each slice.
    const int64_t slice = std::min<int64_t>(left, kWaitSliceMs);
    timespec wait = {static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000};
    ppoll(nullptr, 0, &wait, &during);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return stop_requested == 0;
}

// More runs at once than slots is more than the program starts; a run
// without a slot is still stopped, by the flag between its steps.
StopWatchedSocket::StopWatchedSocket(int handle) {
  for (std::atomic<int>& slot : watched_sockets) {
    int expected = kFree;
    if (slot.compare_exchange_strong(expected, handle < 0 ? -1 : handle)) {
      slot_ = &slot;
      return;
    }
  }
}

void StopWatchedSocket::Follow(int handle) {
  if (slot_ != nullptr) slot_->store(handle < 0 ? -1 : handle);
}

StopWatchedSocket::~StopWatchedSocket() {
  if (slot_ != nullptr) slot_->store(kFree);
}
