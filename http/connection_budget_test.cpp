#include "http/connection_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const std::string kA = "http://a:80";
const std::string kB = "https://b:443";

TEST(OriginKey, SchemeHostAndPortInOneForm) {
  EXPECT_EQ("http://example.org:80", OriginKey(ParsedUrl("HTTP://Example.ORG/f")));
  EXPECT_EQ("https://example.org:443", OriginKey(ParsedUrl("https://u:p@example.org/f")));
  EXPECT_EQ("http://[::1]:8080", OriginKey(ParsedUrl("http://[::1]:8080/")));
}

// The cap of an origin holds while another origin still has room, and the
// total holds across origins.
TEST(ConnectionBudget, FurtherConnectionsWithinBothLimits) {
  ConnectionBudget budget({3, 2});
  EXPECT_TRUE(budget.TakeFurther(kA));
  EXPECT_TRUE(budget.TakeFurther(kA));
  EXPECT_FALSE(budget.TakeFurther(kA));
  EXPECT_TRUE(budget.TakeFurther(kB));
  EXPECT_FALSE(budget.TakeFurther(kB));  // the total
  EXPECT_EQ(3, budget.Held());
  budget.Give(kA);
  EXPECT_EQ(1, budget.HeldTo(kA));
  EXPECT_TRUE(budget.TakeFurther(kB));
  EXPECT_EQ(2, budget.HeldTo(kB));
}

// While a download waits to start, a further connection is refused even
// where the total has room: the next free connection is the download's.
TEST(ConnectionBudget, AWaitingStartComesBeforeFurtherConnections) {
  ConnectionBudget budget({2, 1});
  ASSERT_TRUE(budget.TakeToStart(kA, 1, StopToken()).Granted);
  std::atomic<bool> started{false};
  std::thread waiter([&] { started = budget.TakeToStart(kA, 2, StopToken()).Granted; });
  // Until the waiter is inside, kB still has a free connection.
  while (budget.TakeFurther(kB)) {
    budget.Give(kB);
    std::this_thread::yield();
  }
  EXPECT_FALSE(started);
  budget.Give(kA);
  waiter.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(1, budget.HeldTo(kA));
  EXPECT_TRUE(budget.TakeFurther(kB));
}

// Downloads waiting for one origin start in the order of the list, not in
// the order they came to wait.
TEST(ConnectionBudget, WaitingDownloadsStartInListOrder) {
  ConnectionBudget budget({8, 1});
  ASSERT_TRUE(budget.TakeToStart(kA, 0, StopToken()).Granted);
  std::mutex mutex;
  std::vector<size_t> order;
  std::vector<std::thread> waiters;
  for (size_t turn : {5, 3, 4}) {
    waiters.emplace_back([&, turn] {
      ASSERT_TRUE(budget.TakeToStart(kA, turn, StopToken()).Granted);
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(turn);
      }
      budget.Give(kA);
    });
    while (budget.Waiting() < static_cast<int>(waiters.size())) std::this_thread::yield();
  }
  budget.Give(kA);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ((std::vector<size_t>{3, 4, 5}), order);
}

bool AlwaysStop() { return true; }

TEST(ConnectionBudget, AStopEndsTheWaitWithoutAConnection) {
  ConnectionBudget budget({1, 6});
  ASSERT_TRUE(budget.TakeToStart(kA, 3, StopToken()).Granted);
  EXPECT_FALSE(budget.TakeToStart(kB, 4, StopToken(AlwaysStop)).Granted);
  EXPECT_EQ(0, budget.HeldTo(kB));
  EXPECT_EQ(1, budget.Held());
}

// A stop that came before the call gives nothing, neither a free share nor
// a kept connection, which stays for a start without a stop.
TEST(ConnectionBudget, AStopBeforeTheStartGivesNothing) {
  ConnectionBudget budget({4, 2});
  ASSERT_TRUE(budget.TakeToStart(kA, 5, StopToken()).Granted);
  budget.Keep(kA, std::make_unique<URL>(ParsedUrl("http://a/")));
  const ConnectionBudget::Start stopped = budget.TakeToStart(kA, 6, StopToken(AlwaysStop));
  EXPECT_FALSE(stopped.Granted);
  EXPECT_FALSE(stopped.Kept);
  EXPECT_FALSE(budget.TakeToStart(kB, 7, StopToken(AlwaysStop)).Granted);
  EXPECT_EQ(0, budget.HeldTo(kB));
  EXPECT_EQ(1, budget.Held());
  const ConnectionBudget::Start later = budget.TakeToStart(kA, 8, StopToken());
  EXPECT_TRUE(later.Granted);
  EXPECT_TRUE(later.Kept);
}

// A kept connection goes to the next download to its origin with its share;
// one to another origin is closed when a download finds no free share.
TEST(ConnectionBudget, KeptConnectionsServeTheirOriginAndYieldToOthers) {
  ConnectionBudget budget({2, 2});
  ASSERT_TRUE(budget.TakeToStart(kA, 9, StopToken()).Granted);
  ASSERT_TRUE(budget.TakeToStart(kA, 10, StopToken()).Granted);
  auto kept = std::make_unique<URL>(ParsedUrl("http://a/"));
  URL* const first = kept.get();
  budget.Keep(kA, std::move(kept));
  EXPECT_EQ(2, budget.Held()) << "a kept connection holds its share";

  ConnectionBudget::Start again = budget.TakeToStart(kA, 11, StopToken());
  ASSERT_TRUE(again.Granted);
  EXPECT_EQ(first, again.Kept.get());
  budget.Keep(kA, std::move(again.Kept));
  budget.Keep(kA, std::make_unique<URL>(ParsedUrl("http://a/")));

  ConnectionBudget::Start other = budget.TakeToStart(kB, 12, StopToken());
  ASSERT_TRUE(other.Granted);
  EXPECT_FALSE(other.Kept);
  EXPECT_EQ(1, budget.HeldTo(kA)) << "one idle connection to a was closed for b";
  EXPECT_EQ(1, budget.HeldTo(kB));
}

}  // namespace
