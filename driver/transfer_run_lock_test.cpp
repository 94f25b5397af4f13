// Two runs of the tugline binary on one output file: while the first one
// writes it, the second ends at once with its own line and exit status 3,
// before any connection and without touching the file, fresh or resumed;
// the first then finishes as if it had been alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBanner = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line\n\n";

TEST(TransferRunLockTest, ASecondRunOnAFileBeingWrittenEndsAtOnce) {
  const std::string body = PatternBytes(64 * 1024);
  const size_t held_before = 20000;  // what a resumed file holds before the first run
  const size_t first_part = 30000;   // what the file holds while the second run tries
  const std::string range_head = "Content-Range: bytes " + std::to_string(held_before) + "-" +
                                 std::to_string(body.size() - 1) + "/" +
                                 std::to_string(body.size());
  const struct {
    const char* label;
    std::vector<std::string> words;  // after the URL
    std::string name;
    size_t before;  // bytes of the body the file holds before the first run
    std::vector<std::string> head;
  } cases[] = {
      {"fresh, -o",
       {"-o", "out.bin"},
       "out.bin",
       0,
       {"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(body.size())}},
      {"resumed, name from the URL",
       {},
       "file.bin",
       held_before,
       {"HTTP/1.1 206 Partial Content", range_head,
        "Content-Length: " + std::to_string(body.size() - held_before)}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File(c.name);
    if (c.before > 0) WriteFile(path, body.substr(0, c.before));
    ScriptedServer server(
        Script()
            .Send(HttpAnswer(c.head, body.substr(c.before, first_part - c.before)))
            .WaitForRelease()
            .Send(body.substr(first_part)));
    std::vector<std::string> arguments = {"http://127.0.0.1:" + std::to_string(server.Port()) +
                                          "/file.bin"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    ChildProcess first(TuglineBinary(), arguments, dir.Path());
    ASSERT_TRUE(WaitForFileSize(path, static_cast<int64_t>(first_part), kProgramTimeLimitMs))
        << c.label;

    const ProgramResult second = RunTuglineBinary(arguments, dir.Path());
    EXPECT_EQ(second.ExitStatus, 3) << c.label;
    EXPECT_EQ(
        second.Stdout,
        kBanner + "127.0.0.1\ninitialized\nError: another download is writing " + c.name + "\n")
        << c.label;
    EXPECT_EQ(second.Stderr, "") << c.label;
    EXPECT_TRUE(SameBytes(body.substr(0, first_part), ReadFile(path))) << c.label;

    server.Release();
    const ProgramResult result = first.Wait(kProgramTimeLimitMs);
    EXPECT_EQ(result.ExitStatus, 0) << c.label << "\n" << result.Stdout;
    EXPECT_EQ(result.Stdout.find("Error"), std::string::npos) << c.label << "\n" << result.Stdout;
    EXPECT_TRUE(SameBytes(body, ReadFile(path))) << c.label;
    server.Stop();
    EXPECT_EQ(server.Requests().size(), 1u) << c.label;
  }
}

}  // namespace
