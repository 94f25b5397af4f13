/*
 * Takes time and waits from the system.
 */
#include "driver/run_clock.h"

#include "driver/stop_signal.h"

std::time_t SystemRunClock::Now() const { return std::time(nullptr); }

bool SystemRunClock::WaitUnlessStopped(int64_t milliseconds) {
  // Unqualified, this would call itself.
  return ::WaitUnlessStopped(milliseconds);
}
