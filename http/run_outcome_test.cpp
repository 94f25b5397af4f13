#include "http/run_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/loopback_port.h"
#include "testing/recorded_console.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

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
    RecordedConsole console;
    for (size_t i = 0; i < c.failures.size(); ++i) {
      outcome.Fail(c.failures[i]);
      if (i == 0 && c.write_line_between) outcome.WriteClosingLine(console, "out.bin");
    }
    outcome.WriteClosingLine(console, "out.bin");
    outcome.WriteClosingLine(console, "out.bin");
    EXPECT_EQ(c.lines, console.Take()) << c.name;
    EXPECT_EQ(c.result, outcome.Value()) << c.name;
    EXPECT_EQ(c.result != Outcome::kComplete, outcome.Failed()) << c.name;
  }
}

// The line of an incomplete file names its counts; it yields to a failure
// recorded before it and to a stop before its line is written.
TEST(RunOutcome, AnIncompleteFileSaysHowMuchItHolds) {
  struct Case {
    const char* name;
    Outcome before;  // recorded first; kComplete for none
    Outcome after;   // recorded after the incomplete file
    Outcome result;
    std::string lines;
  };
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
    RecordedConsole console;
    outcome.Fail(c.before);
    outcome.FailIncomplete(3000, 8000);
    outcome.Fail(c.after);
    outcome.WriteClosingLine(console, "out.bin");
    outcome.WriteClosingLine(console, "out.bin");
    EXPECT_EQ(c.lines, console.Take()) << c.name;
    EXPECT_EQ(c.result, outcome.Value()) << c.name;
    EXPECT_TRUE(outcome.Failed()) << c.name;
  }
}

// A file found complete already is no failure, and what the answer
// announced afterwards cannot make it one.
TEST(RunOutcome, ASettledEndStandsAgainstLaterFailures) {
  RunOutcome outcome;
  RecordedConsole console;
  outcome.Settle(Outcome::kAlreadyComplete);
  outcome.Fail(Outcome::kBytesMissing);
  outcome.Fail(Outcome::kSocketFailed);
  outcome.WriteClosingLine(console, "out.bin");
  EXPECT_EQ("", console.Take());
  EXPECT_EQ(Outcome::kAlreadyComplete, outcome.Value());
  EXPECT_FALSE(outcome.Failed());
  EXPECT_EQ(0, ExitStatus(outcome.Value()));
}

// The exit status is what a caller of the binary sees: a run that ends
// each way, against a loopback server, and the closing text that shows
// which way it ended. Status 2, no socket, needs a descriptor limit that
// the binary could not even load under; transfer_run_test runs the
// program's entry in a child for it.
TEST(RunOutcome, ExitStatusOfRunsThatEndEachWay) {
  struct Case {
    const char* name;
    bool url;            // else the command line names none
    std::string answer;  // the server's whole answer; "" for a port that refuses
    std::vector<std::string> options;
    const char* partial;  // a file.bin already there, or null
    int status;
    std::string console_end;
  };
  const Case cases[] = {
      {"complete",
       true,
       HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 3"}, "abc"),
       {},
       nullptr,
       0,
       "Progress: 3/3 bytes 100.00%\t\t\r\n"},
      {"no URL",
       false,
       "",
       {"-q"},
       nullptr,
       1,
       "Usage: tugline URL [-p proxy_url] [-o output_file]\n"},
      {"no output file",
       true,
       HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 3"}, "abc"),
       {"-o", "missing/out.bin"},
       nullptr,
       3,
       "Error: unable to create file missing/out.bin\n"},
      {"connection refused", true, "", {}, nullptr, 1, "Opening connection...\n"},
      {"HTTP error",
       true,
       HttpAnswer({"HTTP/1.1 404 Not Found", "Content-Length: 0"}),
       {},
       nullptr,
       1,
       "HTTP Error: 404 Not Found\n"},
      {"connection closed early",
       true,
       HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 10"}, "abc"),
       {"-q"},
       nullptr,
       1,
       "Error: connection closed before completion\n"},
      {"write failed",
       true,
       HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 3"}, "abc"),
       {"-q", "-o", "/dev/full"},
       nullptr,
       1,
       "Error: unable to write file /dev/full\n"},
      {"resume refused",
       true,
       HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 3"}, "abc"),
       {},
       "a",
       1,
       "Could not resume transfer\nThe server answered 200 to a range request\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.partial != nullptr) WriteFile(dir.File("file.bin"), c.partial);
    std::vector<std::string> arguments;
    std::optional<ScriptedServer> server;
    LoopbackPort refusing(LoopbackPort::kRefusing);
    if (c.url) {
      int port = refusing.Port();
      if (!c.answer.empty()) port = server.emplace(Script().Send(c.answer)).Port();
      arguments.push_back("http://127.0.0.1:" + std::to_string(port) + "/file.bin");
    }
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    ProgramResult result = RunTuglineBinary(arguments, dir.Path());

    EXPECT_EQ(result.ExitStatus, c.status) << c.name;
    const std::string console = WithoutRates(result.Stdout);
    EXPECT_TRUE(EndsWith(console, c.console_end))
        << c.name << ", ends with:\n"
        << console.substr(console.size() - std::min<size_t>(console.size(), 300));
  }
}

}  // namespace
