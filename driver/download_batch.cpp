#include "driver/download_batch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The starting thread hands downloads to the workers one at a time; a
// worker that is free takes the next one.
class Handover {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  explicit Handover(int workers) : free_(workers) {}

  void WaitForFreeWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return free_ > 0; });
  }
  // Only once a worker is free: the download waits for none.
  void Give(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_.push_back(index);
    --free_;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The next download for a worker; kNone once the starting ended.
  size_t Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !next_.empty() || closed_; });
    if (next_.empty()) return kNone;
    const size_t index = next_.front();
    next_.pop_front();
    return index;
  }
  void WorkerFree() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
    changed_.notify_all();
  }
 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int free_;
  std::deque<size_t> next_;
  bool closed_ = false;
};

void Count(RunTally& tally, const DownloadReport& report, size_t index,
           std::vector<std::pair<size_t, DownloadReport>>& failed) {
  ++tally.Counts[static_cast<int>(report.Result)];
  if (report.Result == DownloadResult::kFailed) failed.emplace_back(index, report);
}

}  // namespace

RunTally DownloadBatch::Run(const RunOne& run_one, const Ended& ended) {
  const size_t total = origins_.size();
  const int workers = static_cast<int>(std::min<size_t>(std::max(plan_.Parallel, 1), total));
  Handover handover(workers);
  std::mutex ended_mutex;
  RunTally tally;
  std::vector<std::pair<size_t, DownloadReport>> failed;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      for (;;) {
        const size_t index = handover.Take();
        if (index == Handover::kNone) return;
        const DownloadReport report = run_one(index);
        budget_.Give(origins_[index]);
        {
          std::lock_guard<std::mutex> lock(ended_mutex);
          Count(tally, report, index, failed);
          ended(index, report);
        }
        handover.WorkerFree();
      }
    });
  }
  size_t started = 0;
  for (; started < total && !plan_.Stop.Requested(); ++started) {
    handover.WaitForFreeWorker();
    if (!budget_.TakeToStart(origins_[started], plan_.Stop)) break;
    handover.Give(started);
  }
  handover.Close();
  for (std::thread& thread : threads) thread.join();
  tally.NotStarted = static_cast<int64_t>(total - started);
  // The workers end in any order; the summary and the exit status go by the list.
  std::sort(failed.begin(), failed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : failed) tally.Failed.push_back(std::move(entry.second));
  return tally;
}
