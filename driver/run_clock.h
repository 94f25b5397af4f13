// RunClock: the time and the waits of a run's retries, as one collaborator
// the run is given, so that a test can count the waits instead of waiting.
#ifndef TUGLINE_DRIVER_RUN_CLOCK_H
#define TUGLINE_DRIVER_RUN_CLOCK_H

#include <cstdint>
#include <ctime>

class RunClock {
 public:
  RunClock() = default;
  RunClock(const RunClock&) = delete;
  RunClock& operator=(const RunClock&) = delete;
  virtual ~RunClock() = default;

  // Seconds since 1970, as a Retry-After date counts them.
  virtual std::time_t Now() const = 0;
  // Waits the milliseconds unless a stop comes first; false when one came.
  virtual bool WaitUnlessStopped(int64_t milliseconds) = 0;
};

// The system's clock, and waits that a stop signal cuts (stop_signal.h).
class SystemRunClock : public RunClock {
 public:
  std::time_t Now() const override;
  bool WaitUnlessStopped(int64_t milliseconds) override;
};

#endif  // TUGLINE_DRIVER_RUN_CLOCK_H
