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
  void Give(size_t index, std::unique_ptr<URL> kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_.push_back({index, std::move(kept)});
    --free_;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  struct Handed {
    size_t Index = kNone;
    std::unique_ptr<URL> Kept;
  };

  // The next download for a worker; Index is kNone once the starting ended.
  Handed Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !next_.empty() || closed_; });
    if (next_.empty()) return {};
    Handed handed = std::move(next_.front());
    next_.pop_front();
    return handed;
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
  std::deque<Handed> next_;
  bool closed_ = false;
};

void Count(RunTally& tally, const DownloadReport& report, size_t index,
           std::vector<std::pair<size_t, FailedDownload>>& failed) {
  ++tally.Counts[static_cast<int>(report.Result)];
  if (report.Result == DownloadResult::kFailed) failed.emplace_back(index, FailureOf(report));
}

}  // namespace

// One at a time, in the calling thread: no handing over.
void OriginList::Add(const std::string& origin) {
  const auto found = numbers_.emplace(origin, static_cast<uint32_t>(names_.size()));
  if (found.second) names_.push_back(origin);
  of_.push_back(found.first->second);
}

RunTally DownloadBatch::RunInTurn(const RunOne& run_one, const Ended& ended) {
  RunTally tally;
  std::vector<std::pair<size_t, FailedDownload>> failed;
  size_t index = 0;
  for (; index < origins_.size() && !plan_.Stop.Requested(); ++index) {
    ConnectionBudget::Start start = budget_.TakeToStart(origins_[index], plan_.Stop);
    if (!start.Granted) break;
    Done done = run_one(index, std::move(start.Kept));
    Settle(index, std::move(done.Reusable));
    Count(tally, done.Report, index, failed);
    ended(index, done.Report);
  }
  tally.NotStarted = static_cast<int64_t>(origins_.size() - index);
  for (auto& entry : failed) tally.Failed.push_back(std::move(entry.second));
  return tally;
}

void DownloadBatch::Settle(size_t index, std::unique_ptr<URL> reusable) {
  if (reusable) {
    budget_.Keep(origins_[index], std::move(reusable));
  } else {
    budget_.Give(origins_[index]);
  }
}

RunTally DownloadBatch::Run(const RunOne& run_one, const Ended& ended) {
  const size_t total = origins_.size();
  const int workers = static_cast<int>(std::min<size_t>(std::max(plan_.Parallel, 1), total));
  if (workers <= 1) return RunInTurn(run_one, ended);
  Handover handover(workers);
  std::mutex ended_mutex;
  RunTally tally;
  std::vector<std::pair<size_t, FailedDownload>> failed;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      for (;;) {
        Handover::Handed handed = handover.Take();
        const size_t index = handed.Index;
        if (index == Handover::kNone) return;
        Done done = run_one(index, std::move(handed.Kept));
        Settle(index, std::move(done.Reusable));
        {
          std::lock_guard<std::mutex> lock(ended_mutex);
          Count(tally, done.Report, index, failed);
          ended(index, done.Report);
        }
        handover.WorkerFree();
      }
    });
  }
  size_t started = 0;
  for (; started < total && !plan_.Stop.Requested(); ++started) {
    handover.WaitForFreeWorker();
    ConnectionBudget::Start start = budget_.TakeToStart(origins_[started], plan_.Stop);
    if (!start.Granted) break;
    handover.Give(started, std::move(start.Kept));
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
