/*
 * Pins the exact texts and exit statuses that reports and tallies turn into. Report sets the
 * fields that the cases share and leaves the others at their defaults, while the tallies are
 * filled by hand, as no download runs here. Whole strings are compared, so a change of field
 * order, wording or escaping makes a test fail.
 */
#include "driver/download_report.h"

#include <gtest/gtest.h>

namespace {

DownloadReport Report(const char* url, DownloadResult result, int status, const char* error) {
  DownloadReport report;
  report.Url = url;
  report.File = Estring(url).Mid(static_cast<uint32_t>(Estring(url).FindLast('/') + 1), 0);
  report.Result = result;
  report.ExitStatus = status;
  report.ErrorLine = error;
  return report;
}

TEST(DownloadReport, TheSummaryCountsEachResultAndNamesEveryFailure) {
  RunTally tally;
  tally.Counts[static_cast<int>(DownloadResult::kDownloaded)] = 1;
  tally.Counts[static_cast<int>(DownloadResult::kResumed)] = 1;
  tally.Counts[static_cast<int>(DownloadResult::kComplete)] = 1;
  tally.Counts[static_cast<int>(DownloadResult::kFailed)] = 2;
  // Each holds index, reason and status: {4, 1, 1} is the fifth download, failed for Reasons[1]
  // with status 1.
  tally.Failed = {{1, 0, 3}, {4, 1, 1}};
  tally.Reasons = {"Error: unable to open file b", "HTTP Error: 404 Not Found"};
  EXPECT_STREQ("Downloaded 1, resumed 1, already complete 1, failed 2", CountsLine(tally).Text());
  const DownloadReport unopened =
      Report("http://h/b", DownloadResult::kFailed, 3, "Error: unable to open file b");
  EXPECT_STREQ("Failed: http://h/b (b): Error: unable to open file b",
               FailureLine(unopened.Url, unopened.File, ReasonOf(unopened)).Text());
  const DownloadReport silent = Report("http://h/e", DownloadResult::kFailed, 1, "");
  EXPECT_STREQ("Failed: http://h/e (e): failed",
               FailureLine(silent.Url, silent.File, ReasonOf(silent)).Text());
  // The first failure in list order decides, not the worst or the last.
  EXPECT_EQ(3, ExitStatusOfAll(tally));
  EXPECT_EQ(0, ExitStatusOfAll(RunTally()));
  RunTally stopped;
  stopped.Counts[0] = 2;
  // Nothing failed, so the stop alone has to make the exit status 1.
  stopped.NotStarted = 5;
  EXPECT_STREQ("Downloaded 2, resumed 0, already complete 0, failed 0, not started 5",
               CountsLine(stopped).Text());
  EXPECT_EQ(1, ExitStatusOfAll(stopped));
}

TEST(DownloadReport, OneJsonObjectWithEveryField) {
  DownloadReport report = Report("http://h/\"a\"", DownloadResult::kResumed, 0, "");
  report.BytesReceived = 60;
  report.BytesInFile = 100;
  report.ResumedFrom = 40;
  report.Validator = "\"v1\"";
  report.ChecksumVerified = true;
  EXPECT_EQ(
      "{\"url\":\"http://h/\\\"a\\\"\",\"file\":\"\\\"a\\\"\",\"result\":\"resumed\","
      "\"bytes_received\":60,\"bytes_in_file\":100,\"resumed_from\":40,\"validator\":"
      "\"\\\"v1\\\"\",\"checksum_verified\":true,\"error\":null,\"exit_status\":0}",
      JsonLineOf(report));
  const DownloadReport failed = Report("http://h/x", DownloadResult::kFailed, 1, "Error: \x1b[2J");
  EXPECT_EQ(
      "{\"url\":\"http://h/x\",\"file\":\"x\",\"result\":\"failed\",\"bytes_received\":0,"
      "\"bytes_in_file\":0,\"resumed_from\":null,\"validator\":null,\"checksum_verified\":false,"
      "\"error\":\"Error: \\u001b[2J\",\"exit_status\":1}",
      JsonLineOf(failed));
}

}  // namespace
