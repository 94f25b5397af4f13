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

// The lines that close a run of several downloads: the counts of each
// result, then one line per failed download, in list order, with its
// reason.
std::vector<Estring> SummaryLines(const std::vector<DownloadReport>& reports);

// 0 when every download succeeded; else the status of the first failed one
// in list order.
int ExitStatusOfAll(const std::vector<DownloadReport>& reports);

#endif  // TUGLINE_DRIVER_DOWNLOAD_REPORT_H
