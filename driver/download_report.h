// DownloadReport: what one download of a run with several came to, for the
// summary at the run's end, the --json line written as it ends, and the
// run's exit status.
#ifndef TUGLINE_DRIVER_DOWNLOAD_REPORT_H
#define TUGLINE_DRIVER_DOWNLOAD_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "text/estring.h"

enum class DownloadResult {
  kDownloaded,  // fetched from its first byte
  kResumed,     // an earlier part was kept and the rest appended
  kComplete,    // the file was whole already; no body was read
  kFailed,
};

struct DownloadReport {
  Estring Url;  // as the user gave it, without user information
  Estring File;
  DownloadResult Result = DownloadResult::kFailed;
  int64_t BytesReceived = 0;  // body bytes this run wrote into the file
  int64_t BytesInFile = 0;
  int64_t ResumedFrom = -1;  // the size it resumed from; -1 when it did not
  Estring Validator;         // of the version in the file; empty when none
  bool ChecksumVerified = false;
  Estring ErrorLine;  // the line that says why it failed; empty when none
  int ExitStatus = 0;
};

// The report as one JSON object, without a line end; its fields are those
// the manual lists under --json.
std::string JsonLineOf(const DownloadReport& report);

// What a run of several downloads came to: the count of each result and
// the reports of those that failed, in list order; what a list of any
// length keeps of its downloads.
// A failed download as the summary names it: its line and exit status.
struct FailedDownload {
  std::string Line;  // "Failed: URL (FILE): REASON"
  int ExitStatus = 1;
};

FailedDownload FailureOf(const DownloadReport& report);

struct RunTally {
  int64_t Counts[4] = {0, 0, 0, 0};  // by DownloadResult
  std::vector<FailedDownload> Failed;
  int64_t NotStarted = 0;  // downloads that a stop kept from starting
};

// The first line of the summary that closes a run of several downloads:
// the counts of each result. The line of each failed download follows it,
// in list order (RunTally::Failed).
Estring CountsLine(const RunTally& tally);

// 0 when every download succeeded; else the status of the first failed one
// in list order, or 1 when a stop kept some from starting.
int ExitStatusOfAll(const RunTally& tally);

#endif  // TUGLINE_DRIVER_DOWNLOAD_REPORT_H
