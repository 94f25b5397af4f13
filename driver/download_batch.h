// DownloadBatch: the downloads of one run, in list order, up to a number at
// once, each on a thread of its own once it holds the connection it starts
// with (connection_budget.h).
//
// The downloads start in list order: each of Parallel workers takes the
// next download of the list when it is free (no more workers than the
// budget lets run at once, which would only wait in it), and the budget gives a
// connection that comes free to the first download in the list that waits
// and can use it. A connection that a download leaves reusable waits in the
// budget for the next download to its origin. A download that fails never
// stops the others. A stop ends the starting; the
// downloads under way see it through their own stop token and end as a
// stopped run does.
//
// Each download's report goes to the caller's Ended as it ends, one call at
// a time, in the order they end. What the run keeps of the reports is a
// tally, so that a list of any length costs memory only for the downloads
// under way and those that failed.
#ifndef TUGLINE_DRIVER_DOWNLOAD_BATCH_H
#define TUGLINE_DRIVER_DOWNLOAD_BATCH_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "body/stop_token.h"
#include "driver/download_report.h"
#include "http/connection_budget.h"

struct BatchPlan {
  int Parallel = 1;
  StopToken Stop;
};

// The origin of each download, in list order (OriginKey), each text kept
// once however many downloads share it.
class OriginList {
 public:
  void Add(const std::string& origin);
  const std::string& operator[](size_t index) const { return names_[of_[index]]; }
  size_t size() const { return of_.size(); }
  // How many origins the list names, each once.
  size_t Distinct() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint32_t> numbers_;
  std::vector<uint32_t> of_;
};

class DownloadBatch {
 public:
  // What a download came to, and its connection when that may serve the
  // next download to its origin.
  struct Done {
    DownloadReport Report;
    std::unique_ptr<URL> Reusable;
  };
  // Runs the download at index, whose share of the budget is held for it,
  // on kept, a connection that served an earlier one, when that is not
  // nullptr.
  using RunOne = std::function<Done(size_t index, std::unique_ptr<URL> kept)>;
  using Ended = std::function<void(size_t index, const DownloadReport& report)>;

  DownloadBatch(const BatchPlan& plan, ConnectionBudget& budget, const OriginList& origins)
      : plan_(plan), budget_(budget), origins_(origins) {}
  DownloadBatch(const DownloadBatch&) = delete;
  DownloadBatch& operator=(const DownloadBatch&) = delete;

  RunTally Run(const RunOne& run_one, const Ended& ended);

 private:
  // The download's connection goes back to the budget, or waits there.
  void Settle(size_t index, std::unique_ptr<URL> reusable);

  const BatchPlan plan_;
  ConnectionBudget& budget_;
  const OriginList& origins_;
};

#endif  // TUGLINE_DRIVER_DOWNLOAD_BATCH_H
