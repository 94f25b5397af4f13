/*
 * Puts the outcome of one download into a JSON object and that of a whole run into summary lines
 * and an exit status, from reports and tallies that the caller has already filled.
 */
#include "driver/download_report.h"

#include "text/json_text.h"

namespace {

// kFailed leaves the switch for the return below it, which also serves a value outside the enum.
const char* ResultName(DownloadResult result) {
  switch (result) {
    case DownloadResult::kDownloaded:
      return "downloaded";
    case DownloadResult::kResumed:
      return "resumed";
    case DownloadResult::kComplete:
      return "complete";
    case DownloadResult::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

std::string JsonLineOf(const DownloadReport& report) {
  JsonObject object;
  object.Add("url", report.Url).Add("file", report.File);
  object.Add("result", Estring(ResultName(report.Result)));
  object.Add("bytes_received", report.BytesReceived).Add("bytes_in_file", report.BytesInFile);
  // 0 counts as an offset and is written as a number; a negative one, such as the default -1,
  // becomes null.
  if (report.ResumedFrom >= 0) {
    object.Add("resumed_from", report.ResumedFrom);
  } else {
    object.AddNull("resumed_from");
  }
  if (report.Validator.Length() > 0) {
    object.Add("validator", report.Validator);
  } else {
    object.AddNull("validator");
  }
  object.AddBool("checksum_verified", report.ChecksumVerified);
  if (report.ErrorLine.Length() > 0) {
    object.Add("error", report.ErrorLine);
  } else {
    object.AddNull("error");
  }
  object.Add("exit_status", int64_t{report.ExitStatus});
  return object.Text();
}

Estring ReasonOf(const DownloadReport& report) {
  return report.ErrorLine.Length() > 0 ? report.ErrorLine : Estring("failed");
}

Estring FailureLine(const Estring& url, const Estring& file, const Estring& reason) {
  return "Failed: " + url + " (" + file + "): " + reason;
}

Estring CountsLine(const RunTally& tally) {
  // The fixed places follow the order of DownloadResult: reordering its values would put counts
  // under the wrong words.
  const int64_t* counts = tally.Counts;
  Estring line = "Downloaded " + Estring::FromNumber(counts[0]) + ", resumed " +
                 Estring::FromNumber(counts[1]) + ", already complete " +
                 Estring::FromNumber(counts[2]) + ", failed " + Estring::FromNumber(counts[3]);
  if (tally.NotStarted > 0) line += ", not started " + Estring::FromNumber(tally.NotStarted);
  return line;
}

int ExitStatusOfAll(const RunTally& tally) {
  // A failure outranks a stop. front() is the first in the list only while Failed is kept in list
  // order: statuses 3, then 1, give 3.
  if (!tally.Failed.empty()) return tally.Failed.front().ExitStatus;
  return tally.NotStarted > 0 ? 1 : 0;
}
