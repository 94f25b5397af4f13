#include "body/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kSecondNs = 1000000000;

TEST(RateLimitTest, WithoutALimitEverythingIsAllowedAtOnce) {
  RateLimit limit(0, 0);
  EXPECT_FALSE(limit.Limited());
  EXPECT_EQ(limit.Allowed(INT64_MAX, 0), INT64_MAX);
  EXPECT_EQ(limit.WaitFor(INT64_MAX, 0), 0);
}

// The bucket starts full with a fiftieth of a second's worth and fills at
// the rate, never beyond that fiftieth.
TEST(RateLimitTest, TheBucketFillsAtTheRateUpToAFiftiethOfASecond) {
  RateLimit limit(5000, 0);  // a bucket of 100 bytes
  EXPECT_EQ(limit.Allowed(INT64_MAX, 0), 100);
  EXPECT_EQ(limit.Allowed(30, 0), 30);
  limit.Take(100);
  EXPECT_EQ(limit.Allowed(INT64_MAX, 0), 0);
  EXPECT_EQ(limit.WaitFor(INT64_MAX, 0), kSecondNs / 100);
  EXPECT_EQ(limit.WaitFor(10, 0), kSecondNs / 500);
  EXPECT_EQ(limit.Allowed(INT64_MAX, kSecondNs / 100), 50);
  // A stalled network does not save up more than one bucket.
  EXPECT_EQ(limit.Allowed(INT64_MAX, 10 * kSecondNs), 100);
  EXPECT_EQ(limit.WaitFor(INT64_MAX, 10 * kSecondNs), 0);
}

// Whatever the receives take, the bytes of any span of T seconds stay
// within rate * T plus one bucket.
TEST(RateLimitTest, AnySpanStaysWithinTheRateAndOneBucket) {
  struct Case {
    int64_t rate;
    int64_t step_ns;  // the time between receives
    int64_t wanted;   // what each receive asks for; together more than the rate
  };
  const Case kCases[] = {
      {2 * 1024 * 1024, 1000000, INT64_MAX},
      {2 * 1024 * 1024, 7000000, 16384},
      {100, 3000000, INT64_MAX},
      {1, 50000000, INT64_MAX},
  };
  for (const Case& c : kCases) {
    RateLimit limit(c.rate, 0);
    const int64_t bucket = c.rate / 50 > 0 ? c.rate / 50 : 1;
    int64_t total = 0;
    for (int64_t now = 0; now <= 4 * kSecondNs; now += c.step_ns) {
      int64_t allowed = limit.Allowed(c.wanted, now);
      limit.Take(allowed);
      total += allowed;
      long double most = static_cast<long double>(c.rate) * now / kSecondNs + bucket;
      ASSERT_LE(total, most) << "rate " << c.rate << " at " << now << " ns";
    }
    // And the limit is the rate, not below it.
    EXPECT_GE(total, c.rate * 4 - 2 * bucket) << "rate " << c.rate;
  }
}

// Bodies side by side that share one limit keep their sum to it: threads
// that take from it at once together stay within the rate and one bucket.
TEST(RateLimitTest, ASharedLimitBoundsTheSumOfItsBodies) {
  const int64_t rate = 1024 * 1024;
  RateLimit limit(rate, 0);
  std::atomic<int64_t> total{0};
  std::vector<std::thread> bodies;
  for (int body = 0; body < 4; ++body) {
    bodies.emplace_back([&] {
      for (int64_t now = 0; now <= 2 * kSecondNs; now += 1000000) {
        const int64_t allowed = limit.Allowed(65536, now);
        limit.Take(allowed);
        total += allowed;
      }
    });
  }
  for (std::thread& body : bodies) body.join();
  // Each body may find the same allowance before another takes it: at most
  // one bucket more for each.
  EXPECT_LE(total.load(), 2 * rate + 4 * (rate / 50));
  EXPECT_GE(total.load(), 2 * rate - 2 * (rate / 50));
}

TEST(RateLimitTest, WaitingSleepsUntilTheAllowanceHoldsHalfABucket) {
  RateLimit limit(1000, MonotonicNanoseconds());  // a bucket of 20 bytes
  ConsoleBuffer console(stdout);                  // nothing waits, so nothing is written
  int64_t first = WaitForAllowance(limit, INT64_MAX, StopToken(), console);
  limit.Take(first);
  const int64_t start = MonotonicNanoseconds();
  int64_t second = WaitForAllowance(limit, INT64_MAX, StopToken(), console);
  const int64_t waited = MonotonicNanoseconds() - start;
  EXPECT_EQ(first, 20);
  EXPECT_GE(second, 10);
  EXPECT_LE(second, 20);
  EXPECT_GE(waited, 9000000);
}

bool AlwaysStop() { return true; }

TEST(RateLimitTest, AStopEndsTheWaitWithNothingAllowed) {
  RateLimit limit(1, MonotonicNanoseconds());  // one byte a second
  limit.Take(1);
  ConsoleBuffer console(stdout);  // nothing waits, so nothing is written
  EXPECT_EQ(WaitForAllowance(limit, INT64_MAX, StopToken(AlwaysStop), console), 0);
}

}  // namespace
