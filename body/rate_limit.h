// RateLimit: keeps the receives of a body at or below a rate in bytes per
// second ("--limit-rate"), as a bucket of allowance: it fills at the rate,
// up to a fiftieth of a second's worth (at least one byte), and a receive
// may take only what it holds. So the bytes taken in any span of T seconds
// stay below rate * T plus one bucket, within 2 % of the rate over any
// second, also after the network stalled. The bucket starts full.
//
// The bodies of several downloads side by side may share one limit, which
// then bounds their sum: its steps are each made under a lock of its own.
//
// The allowance is reckoned on a steady clock in nanoseconds that the
// caller gives, so the reckoning can be tested without waiting;
// WaitForAllowance is the one place that waits, on the real clock.
#ifndef TUGLINE_BODY_RATE_LIMIT_H
#define TUGLINE_BODY_RATE_LIMIT_H

#include <cstdint>
#include <mutex>

#include "body/stop_token.h"
#include "console/console_buffer.h"

class RateLimit {
 public:
  // bytes_per_second 0: no limit, and every call allows what is wanted.
  RateLimit(int64_t bytes_per_second, int64_t now_ns);

  bool Limited() const { return rate_ > 0; }
  // How many of wanted (> 0) bytes the allowance holds at now_ns; 0 when it
  // holds none yet.
  int64_t Allowed(int64_t wanted, int64_t now_ns);
  // Nanoseconds from now_ns until the allowance holds wanted bytes, or half
  // a bucket (at least a byte) when wanted is more; 0 when it does already.
  int64_t WaitFor(int64_t wanted, int64_t now_ns);
  // count bytes were received.
  void Take(int64_t count);

 private:
  void Fill(int64_t now_ns);

  const int64_t rate_;
  const double bucket_;
  std::mutex mutex_;  // over held_ and filled_at_ns_
  double held_;
  int64_t filled_at_ns_;
};

// The steady clock in nanoseconds.
int64_t MonotonicNanoseconds();

// How many of wanted bytes the next receive may take: at once when the
// allowance holds any, else after sleeping (never spinning) until it holds
// a receive's worth (WaitFor); console text that waits is written before the sleep,
// as before any wait of the body. The sleep is in steps of at most 100 ms,
// each cut short by a signal, and ends on a stop: then 0.
int64_t WaitForAllowance(RateLimit& limit, int64_t wanted, StopToken stop, ConsoleBuffer& console);

#endif  // TUGLINE_BODY_RATE_LIMIT_H
