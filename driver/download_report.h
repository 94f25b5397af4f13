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
// the failures, in list order; what a list of any length keeps of its
// downloads. A failure is its place in the list, its reason and its exit
// status: the URL and the file of its line are the list's, and each reason
// is kept once however many downloads failed for it (a long list of 404s
// has one), so that the summary of 100 000 failures costs a few bytes each.
struct FailedDownload {
  size_t Index = 0;     // in the list
  uint32_t Reason = 0;  // in RunTally::Reasons
  int ExitStatus = 1;
};

struct RunTally {
  int64_t Counts[4] = {0, 0, 0, 0};  // by DownloadResult
  std::vector<FailedDownload> Failed;
  std::vector<Estring> Reasons;  // each once
  int64_t NotStarted = 0;        // downloads that a stop kept from starting
};

// The reason that the summary gives for a failed report: its error line, or
// "failed" without one.
Estring ReasonOf(const DownloadReport& report);

// The line of a failed download in the summary: "Failed: URL (FILE): REASON".
Estring FailureLine(const Estring& url, const Estring& file, const Estring& reason);

// The first line of the summary that closes a run of several downloads:
// the counts of each result. The line of each failed download follows it,
// in list order (RunTally::Failed).
Estring CountsLine(const RunTally& tally);

// 0 when every download succeeded; else the status of the first failed one
// in list order, or 1 when a stop kept some from starting.
int ExitStatusOfAll(const RunTally& tally);

#endif  // TUGLINE_DRIVER_DOWNLOAD_REPORT_H
