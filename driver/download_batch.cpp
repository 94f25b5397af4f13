#include "driver/download_batch.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

// The next download of the list, for the worker that asks first: the
// workers take the downloads in list order, each when it is free.
class NextInList {
 public:
  explicit NextInList(size_t total) : total_(total) {}
  // kNone once the list is through, or a stop ended the starting.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t Take(const StopToken& stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ == total_ || stop.Requested()) return kNone;
    return next_++;
  }

 private:
  std::mutex mutex_;
  const size_t total_;
  size_t next_ = 0;
};

// The failures as they end, each reason kept once.
class Failures {
 public:
  void Add(size_t index, const DownloadReport& report) {
    const Estring reason = ReasonOf(report);
    const auto found = numbers_.emplace(reason.Text(), static_cast<uint32_t>(reasons_.size()));
    if (found.second) reasons_.push_back(reason);
    failed_.push_back({index, found.first->second, report.ExitStatus});
  }
  // In list order, whatever order they ended in.
  void MoveInto(RunTally& tally) {
    std::sort(failed_.begin(), failed_.end(),
              [](const FailedDownload& a, const FailedDownload& b) { return a.Index < b.Index; });
    tally.Failed = std::move(failed_);
    tally.Reasons = std::move(reasons_);
  }

 private:
  std::vector<FailedDownload> failed_;
  std::vector<Estring> reasons_;
  std::unordered_map<std::string, uint32_t> numbers_;
};

// How many downloads of the list the budget lets run at once: a worker
// beyond them would only hand each connection given back on to another.
size_t MostAtOnce(const ConnectionBudget& budget, const OriginList& origins) {
  const BudgetLimits& limits = budget.Limits();
  return std::min(static_cast<size_t>(std::max(limits.Total, 1)),
                  origins.Distinct() * static_cast<size_t>(std::max(limits.PerOrigin, 1)));
}

}  // namespace

void OriginList::Add(const std::string& origin) {
  const auto found = numbers_.emplace(origin, static_cast<uint32_t>(names_.size()));
  if (found.second) names_.push_back(origin);
  of_.push_back(found.first->second);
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
  const int workers = static_cast<int>(std::min(
      {static_cast<size_t>(std::max(plan_.Parallel, 1)), total, MostAtOnce(budget_, origins_)}));
  NextInList next(total);
  std::mutex ended_mutex;
  RunTally tally;
  int64_t started = 0;
  Failures failed;
  // One worker's share: the next download of the list, once it has its
  // connection, until none is left.
  const auto work = [&] {
    for (size_t index = next.Take(plan_.Stop); index != NextInList::kNone;
         index = next.Take(plan_.Stop)) {
      ConnectionBudget::Start start = budget_.TakeToStart(origins_[index], index, plan_.Stop);
      if (!start.Granted) return;
      Done done = run_one(index, std::move(start.Kept));
      Settle(index, std::move(done.Reusable));
      std::lock_guard<std::mutex> lock(ended_mutex);
      ++started;
      ++tally.Counts[static_cast<int>(done.Report.Result)];
      if (done.Report.Result == DownloadResult::kFailed) failed.Add(index, done.Report);
      ended(index, done.Report);
    }
  };
  // One at a time, the calling thread is the worker: no handing over.
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
  }
  tally.NotStarted = static_cast<int64_t>(total) - started;
  failed.MoveInto(tally);
  return tally;
}
