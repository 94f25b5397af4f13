#include "driver/run_outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct SequenceCase {
  const char* name;
  std::vector<Outcome> failures;  // recorded in this order
  bool write_line_between;        // the closing line is written after the first
  Outcome result;
  std::string lines;
};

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
    outcome.WriteClosingLine("out.bin");
    std::fflush(stdout);
    EXPECT_EQ(c.lines, ::testing::internal::GetCapturedStdout()) << c.name;
    EXPECT_EQ(c.result, outcome.Value()) << c.name;
    EXPECT_EQ(c.result != Outcome::kComplete, outcome.Failed()) << c.name;
  }
}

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
      {Outcome::kRedirectDowngrade, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, ExitStatus(c.outcome)) << static_cast<int>(c.outcome);
  }
}

}  // namespace
