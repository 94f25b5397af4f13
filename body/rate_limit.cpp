/*
 * Turns elapsed time into a byte allowance and sleeps while there is none. WaitFor and Allowed
 * first credit the time since the last fill, then only read the balance; the caller must report
 * what it really received through Take. Check and deduction lock separately, so sharers can spend
 * the same bytes and push held_ below zero, which later fills repay.
 */
#include "body/rate_limit.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
constexpr int64_t kBucketsPerSecond = 50;
constexpr int64_t kLongestSleepNs = 100 * 1000 * 1000;

double BucketOf(int64_t rate) {
  // Below 50 bytes a second the division gives 0, and such a bucket could never hold a whole byte.
  return static_cast<double>(std::max<int64_t>(rate / kBucketsPerSecond, 1));
}

// One step of the sleep: a signal (a stop) ends it early.
void SleepNanoseconds(int64_t duration_ns) {
  timespec step;
  step.tv_sec = static_cast<time_t>(duration_ns / 1000000000);
  step.tv_nsec = static_cast<long>(duration_ns % 1000000000);
  nanosleep(&step, nullptr);
}

}  // namespace

RateLimit::RateLimit(int64_t bytes_per_second, int64_t now_ns)
    : rate_(bytes_per_second),
      bucket_(BucketOf(bytes_per_second)),
      held_(bucket_),
      filled_at_ns_(now_ns) {}

void RateLimit::Fill(int64_t now_ns) {
  // A sharer may bring an older time than the last fill; moving back would credit that span twice.
  if (now_ns <= filled_at_ns_) return;
  double gained = static_cast<double>(now_ns - filled_at_ns_) * static_cast<double>(rate_) /
                  kNanosecondsPerSecond;
  held_ = std::min(bucket_, held_ + gained);
  filled_at_ns_ = now_ns;
}

int64_t RateLimit::Allowed(int64_t wanted, int64_t now_ns) {
  if (!Limited()) return wanted;
  std::lock_guard<std::mutex> lock(mutex_);
  Fill(now_ns);
  // The fraction stays in held_ and counts towards a later byte.
  double whole = std::floor(held_);
  return whole >= static_cast<double>(wanted) ? wanted : static_cast<int64_t>(whole);
}

int64_t RateLimit::WaitFor(int64_t wanted, int64_t now_ns) {
  if (!Limited()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  Fill(now_ns);
  // Waking at half a bucket, not a full one, keeps the lateness of every
  // wake-up from being lost to the bucket's cap.
  double needed = std::min(static_cast<double>(wanted), std::max(bucket_ / 2, 1.0)) - held_;
  if (needed <= 0) return 0;
  // Rounded up so the sleep does not end short: at rate 5000 with nothing held, 50 bytes take
  // 10000000 ns.
  return static_cast<int64_t>(
      std::ceil(needed * kNanosecondsPerSecond / static_cast<double>(rate_)));
}

void RateLimit::Take(int64_t count) {
  if (!Limited()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= static_cast<double>(count);
}

int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t WaitForAllowance(RateLimit& limit, int64_t wanted, StopToken stop, ConsoleBuffer& console) {
  for (;;) {
    if (stop.Requested()) return 0;
    int64_t now = MonotonicNanoseconds();
    int64_t wait = limit.WaitFor(wanted, now);
    if (wait == 0) {
      int64_t allowed = limit.Allowed(wanted, now);
      if (allowed > 0) return allowed;
      // Another sharer took the bytes between the two calls.
      wait = 1;
    }
    console.FlushBeforeWait();
    // A signal that lands just before the sleep cannot interrupt it; the cap bounds that delay.
    SleepNanoseconds(std::min(wait, kLongestSleepNs));
  }
}
