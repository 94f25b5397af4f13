#include "driver/download_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Fake downloads that hold their connection a moment and note how many run
// at once, in all and per origin, and the order they start in.
struct Observed {
  std::mutex mutex;
  std::vector<size_t> started;
  std::map<std::string, int> now_to;
  std::map<std::string, int> most_to;
  int now = 0;
  int most = 0;
};

DownloadBatch::RunOne Holding(Observed& seen, const OriginList& origins) {
  return [&seen, &origins](size_t index, std::unique_ptr<URL>) {
    const std::string& origin = origins[index];
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.started.push_back(index);
      seen.most = std::max(seen.most, ++seen.now);
      seen.most_to[origin] = std::max(seen.most_to[origin], ++seen.now_to[origin]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      --seen.now;
      --seen.now_to[origin];
    }
    DownloadBatch::Done done;
    done.Report.Url = origin.c_str();
    const bool failed = index % 5 == 3;
    done.Report.Result = failed ? DownloadResult::kFailed : DownloadResult::kDownloaded;
    done.Report.ExitStatus = failed ? static_cast<int>(index % 3) + 1 : 0;
    if (failed) done.Report.ErrorLine = index % 2 == 0 ? "HTTP Error: 404 Not Found" : "";
    return done;
  };
}

TEST(DownloadBatch, KeepsToParallelAndToTheCapOfEachOrigin) {
  struct Case {
    int parallel;
    BudgetLimits limits;
    int most;        // at once, in all
    int most_per_a;  // at once to origin a
  };
  const Case cases[] = {
      {1, {16, 6}, 1, 1},
      {8, {16, 2}, 4, 2},  // two origins of two each
      {8, {3, 6}, 3, 3},   // the budget's total
      {16, {16, 6}, 12, 6},
  };
  OriginList origins;
  for (int i = 0; i < 60; ++i) origins.Add(i % 2 == 0 ? "http://a:80" : "http://b:80");
  for (const Case& c : cases) {
    ConnectionBudget budget(c.limits);
    Observed seen;
    DownloadBatch batch({c.parallel, StopToken()}, budget, origins);
    std::vector<size_t> ended;
    const RunTally tally =
        batch.Run(Holding(seen, origins),
                  [&](size_t index, const DownloadReport&) { ended.push_back(index); });
    EXPECT_LE(seen.most, c.most) << c.parallel;
    EXPECT_LE(seen.most_to["http://a:80"], c.most_per_a) << c.parallel;
    EXPECT_EQ(60u, ended.size());
    EXPECT_EQ(48, tally.Counts[static_cast<int>(DownloadResult::kDownloaded)]);
    ASSERT_EQ(12u, tally.Failed.size());
    // Each reason once, however many failed for it; every failure in list
    // order, with its own reason and status.
    ASSERT_EQ(2u, tally.Reasons.size()) << c.parallel;
    for (size_t i = 0; i < tally.Failed.size(); ++i) {
      const FailedDownload& failed = tally.Failed[i];
      EXPECT_EQ(5 * i + 3, failed.Index) << c.parallel;
      EXPECT_STREQ(failed.Index % 2 == 0 ? "HTTP Error: 404 Not Found" : "failed",
                   tally.Reasons[failed.Reason].Text())
          << failed.Index;
      EXPECT_EQ(static_cast<int>(failed.Index % 3) + 1, failed.ExitStatus) << failed.Index;
    }
    EXPECT_EQ(0, budget.Held()) << "every connection was given back";
    // Failures in list order, whatever order they ended in: index 3 first.
    EXPECT_EQ(1, ExitStatusOfAll(tally));
    // Every download ran, once.
    std::vector<size_t> ran = seen.started;
    std::sort(ran.begin(), ran.end());
    for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(i, ran[i]);
  }
}

std::atomic<bool> stop_now{false};
bool StopNow() { return stop_now; }

// A stop keeps the rest of the list from starting; those under way end.
// However the threads are scheduled, a worker that looked at the stop just
// before it came may start one more download, and none starts another: of
// two workers, at most one download begins once the stop is there.
TEST(DownloadBatch, AStopEndsTheStarting) {
  OriginList origins;
  for (int i = 0; i < 50; ++i) origins.Add("http://a:80");
  ConnectionBudget budget({16, 6});
  DownloadBatch batch({2, StopToken(StopNow)}, budget, origins);
  std::mutex mutex;
  std::vector<size_t> ran_indices;
  int begun_after_stop = 0;
  const RunTally tally = batch.Run(
      [&](size_t index, std::unique_ptr<URL>) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop_now) ++begun_after_stop;
        if (index == 4) stop_now = true;
        ran_indices.push_back(index);
        DownloadBatch::Done done;
        done.Report.Result = DownloadResult::kDownloaded;
        return done;
      },
      [](size_t, const DownloadReport&) {});
  const int64_t ran = tally.Counts[static_cast<int>(DownloadResult::kDownloaded)];
  EXPECT_NE(ran_indices.end(), std::find(ran_indices.begin(), ran_indices.end(), 4u));
  EXPECT_LE(begun_after_stop, 1);
  EXPECT_GT(tally.NotStarted, 0);
  EXPECT_EQ(50, ran + tally.NotStarted);
  EXPECT_EQ(0, budget.Held());
}

}  // namespace
