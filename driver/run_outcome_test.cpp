/*
 * Drives RunOutcome through failures, stops, a settled end and the ends of a body, then compares
 * the outcome and the captured standard output with what is expected. Most tests run over a table
 * with a fresh RunOutcome per row, because a recorded outcome and a written line both stick to the
 * object. The exit statuses are checked on their own, with no object involved.
 */
#include "driver/run_outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct SequenceCase {
  const char* name;
  std::vector<Outcome> failures;  // recorded in this order
  // Matters only when the first failure has a line of its own: that line is what shuts out a later
  // stop.
  bool write_line_between;        // the closing line is written after the first
  Outcome result;
  // The whole captured output, newline included, so a line written twice fails the comparison as
  // much as a missing one.
  std::string lines;
};

// The two rows with a stop differ in one condition of Fail. After kHttpError no line is out, so
// kInterrupted replaces it; after kConnectionClosed the line has been written, so the same stop is
// turned away and the output stays at one line.
const SequenceCase kSequences[] = {
    {"nothing failed", {}, false, Outcome::kComplete, ""},
    {"complete is no failure",
     {Outcome::kComplete, Outcome::kHttpError},
     false,
     Outcome::kHttpError,
     ""},
    {"first failure wins",
     {Outcome::kWriteFailed, Outcome::kConnectionClosed},
     false,
     Outcome::kWriteFailed,
     "Error: unable to write file out.bin\n"},
    {"a stop outranks an unwritten failure",
     {Outcome::kHttpError, Outcome::kInterrupted},
     false,
     Outcome::kInterrupted,
     "Error: transfer interrupted\n"},
    {"a stop after a written line changes nothing",
     {Outcome::kConnectionClosed, Outcome::kInterrupted},
     true,
     Outcome::kConnectionClosed,
     "Error: connection closed before completion\n"},
    {"no closing line of its own", {Outcome::kResumeRefused}, false, Outcome::kResumeRefused, ""},
    {"a changed server file speaks in the report",
     {Outcome::kServerFileChanged},
     false,
     Outcome::kServerFileChanged,
     ""},
    {"socket failures speak through the socket",
     {Outcome::kSocketFailed},
     false,
     Outcome::kSocketFailed,
     ""},
    {"too many redirects",
     {Outcome::kTooManyRedirects, Outcome::kBytesMissing},
     false,
     Outcome::kTooManyRedirects,
     "Error: too many redirects\n"},
    {"a redirect from https to http",
     {Outcome::kRedirectDowngrade, Outcome::kBytesMissing},
     false,
     Outcome::kRedirectDowngrade,
     "Error: redirect from https to http refused\n"},
};

TEST(RunOutcome, FirstFailureIsTheOutcomeAndItsLineIsWrittenOnce) {
  for (const SequenceCase& c : kSequences) {
    RunOutcome outcome;
    ::testing::internal::CaptureStdout();
    for (size_t i = 0; i < c.failures.size(); ++i) {
      outcome.Fail(c.failures[i]);
      if (i == 0 && c.write_line_between) outcome.WriteClosingLine("out.bin");
    }
    outcome.WriteClosingLine("out.bin");
    // The repeated call must add nothing, whether the first one wrote a line or found none to
    // write.
    outcome.WriteClosingLine("out.bin");
    std::fflush(stdout);
    EXPECT_EQ(c.lines, ::testing::internal::GetCapturedStdout()) << c.name;
    EXPECT_EQ(c.result, outcome.Value()) << c.name;
    // Holds for these rows only because none ends in kAlreadyComplete, which differs from
    // kComplete and yet counts as no failure.
    EXPECT_EQ(c.result != Outcome::kComplete, outcome.Failed()) << c.name;
  }
}

// The line of an incomplete file names its counts; it yields to a failure
// recorded before it and to a stop before its line is written.
TEST(RunOutcome, AnIncompleteFileSaysHowMuchItHolds) {
  struct Case {
    const char* name;
    // kComplete can stand for none because recording it on a fresh outcome leaves the value at
    // kComplete, so FailIncomplete still takes effect.
    Outcome before;  // recorded first; kComplete for none
    Outcome after;   // recorded after the incomplete file
    Outcome result;
    std::string lines;
  };
  // In the first row FailIncomplete(3000, 8000) finds kComplete and stores both counts, and
  // kBytesMissing then comes too late to replace it. In the second row kWriteFailed is already
  // there, so the counts are dropped and the line names the file instead. In the third the stop
  // arrives before any line and wins.
  const Case cases[] = {
      {"alone", Outcome::kComplete, Outcome::kBytesMissing, Outcome::kFileIncomplete,
       "Error: file incomplete: 3000 of 8000 bytes; run again to resume\n"},
      {"after a failure", Outcome::kWriteFailed, Outcome::kComplete, Outcome::kWriteFailed,
       "Error: unable to write file out.bin\n"},
      {"then a stop", Outcome::kComplete, Outcome::kInterrupted, Outcome::kInterrupted,
       "Error: transfer interrupted\n"},
  };
  for (const Case& c : cases) {
    RunOutcome outcome;
    ::testing::internal::CaptureStdout();
    outcome.Fail(c.before);
    outcome.FailIncomplete(3000, 8000);
    outcome.Fail(c.after);
    outcome.WriteClosingLine("out.bin");
    outcome.WriteClosingLine("out.bin");
    std::fflush(stdout);
    EXPECT_EQ(c.lines, ::testing::internal::GetCapturedStdout()) << c.name;
    EXPECT_EQ(c.result, outcome.Value()) << c.name;
    // No row may end without a failure, since FailIncomplete is called in each of them.
    EXPECT_TRUE(outcome.Failed()) << c.name;
  }
}

// A file found complete already is no failure, and what the answer
// announced afterwards cannot make it one.
TEST(RunOutcome, ASettledEndStandsAgainstLaterFailures) {
  RunOutcome outcome;
  ::testing::internal::CaptureStdout();
  // From here the value is no longer kComplete, so Fail turns away both failures below: neither is
  // the first, and neither is a stop.
  outcome.Settle(Outcome::kAlreadyComplete);
  outcome.Fail(Outcome::kBytesMissing);
  outcome.Fail(Outcome::kSocketFailed);
  // kAlreadyComplete has no case in WriteClosingLine, so nothing is written.
  outcome.WriteClosingLine("out.bin");
  std::fflush(stdout);
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(Outcome::kAlreadyComplete, outcome.Value());
  EXPECT_FALSE(outcome.Failed());
  EXPECT_EQ(0, ExitStatus(outcome.Value()));
}

// Only kNoSocket and kNoOutputFile have a failure status of their own; the other failures share 1
// through the default branch. A new outcome without a case gets 1 as well, and this table does not
// notice until a row is added.
TEST(RunOutcome, ExitStatusOfEachOutcome) {
  const struct {
    Outcome outcome;
    int status;
  } cases[] = {
      {Outcome::kComplete, 0},
      {Outcome::kNoConsole, 1},
      {Outcome::kNoUrl, 1},
      {Outcome::kNoSocket, 2},
      {Outcome::kNoOutputFile, 3},
      {Outcome::kInvalidHostName, 1},
      {Outcome::kSocketFailed, 1},
      {Outcome::kTlsFailed, 1},
      {Outcome::kNoProxyAnswer, 1},
      {Outcome::kHeadersCut, 1},
      {Outcome::kResponseHeaderTooLong, 1},
      {Outcome::kConnectionClosed, 1},
      {Outcome::kBytesMissing, 1},
      {Outcome::kWriteFailed, 1},
      {Outcome::kInterrupted, 1},
      {Outcome::kHttpError, 1},
      {Outcome::kResumeRefused, 1},
      {Outcome::kServerFileChanged, 1},
      {Outcome::kTooManyRedirects, 1},
      {Outcome::kFileIncomplete, 1},
      {Outcome::kAlreadyComplete, 0},
      {Outcome::kRedirectDowngrade, 1},
  };
  for (const auto& c : cases) {
    // A scoped enum has no stream output of its own, so the number identifies the failing row.
    EXPECT_EQ(c.status, ExitStatus(c.outcome)) << static_cast<int>(c.outcome);
  }
}

}  // namespace

// A body's end becomes the run's outcome, and its closing line follows at
// once; a failed receive is left to the socket's report after the exchange.
TEST(RunOutcome, ABodysEndAndItsClosingLine) {
  struct Case {
    BodyEnd end;
    // For the failed receives kComplete means that nothing has been recorded yet, not that the
    // body arrived whole.
    Outcome outcome;
    const char* line;
  };
  // kClosedEarly and kTlsStreamCut lead to the same outcome and line, so the difference between
  // them is not visible afterwards.
  const Case cases[] = {
      {BodyEnd::kComplete, Outcome::kComplete, ""},
      {BodyEnd::kClosedEarly, Outcome::kConnectionClosed,
       "Error: connection closed before completion\n"},
      {BodyEnd::kTlsStreamCut, Outcome::kConnectionClosed,
       "Error: connection closed before completion\n"},
      {BodyEnd::kTimedOut, Outcome::kComplete, ""},
      {BodyEnd::kReset, Outcome::kComplete, ""},
      {BodyEnd::kSocketFailed, Outcome::kComplete, ""},
      {BodyEnd::kWriteFailed, Outcome::kWriteFailed, "Error: unable to write file out.bin\n"},
      {BodyEnd::kStopped, Outcome::kInterrupted, "Error: transfer interrupted\n"},
      {BodyEnd::kLineTooLong, Outcome::kResponseHeaderTooLong, "Error: response header too long\n"},
  };
  for (const Case& c : cases) {
    RunOutcome outcome;
    ::testing::internal::CaptureStdout();
    // WriteClosingLine is not called here, so a captured line can only come from EndBody itself.
    outcome.EndBody(c.end, "out.bin");
    std::fflush(stdout);
    // The captured side is a std::string, so the text is compared and not the pointer.
    EXPECT_EQ(c.line, ::testing::internal::GetCapturedStdout()) << static_cast<int>(c.end);
    EXPECT_EQ(c.outcome, outcome.Value()) << static_cast<int>(c.end);
  }
}
