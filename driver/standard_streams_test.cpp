// A run started with standard descriptors closed: the console text is lost,
// the download is not.
#include "driver/standard_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

TEST(StandardStreams, ClosedConsoleLosesOnlyTheConsoleText) {
  // Console text that strayed into the file would change its length or break the run of one
  // letter.
  const std::string body(5000, 'x');
  const struct {
    const char* name;
    const char* redirections;
  } cases[] = {
      {"input and output closed", "<&- >&-"},
      {"output closed", ">&-"},
      {"all three closed", "<&- >&- 2>&-"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ScriptedServer server(Script().Send(
        HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(body.size())}, body)));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/f";
    // With sh -c the first word after the script becomes $0, here the program, and the rest become
    // "$@". The shell closes the descriptors and exec then replaces it, so the program inherits
    // them closed and the exit status is its own.
    ChildProcess run("/bin/sh",
                     {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirections, TuglineBinary(),
                      url, "-o", "out.bin"},
                     dir.Path());
    ProgramResult result = run.Wait(kProgramTimeLimitMs);
    EXPECT_EQ(0, result.ExitStatus) << c.name << ", signal " << result.Signal;
    // Each case closes descriptor 1, so even the banner must not reach the parent.
    EXPECT_EQ("", result.Stdout) << c.name;
    // Comparing inside EXPECT_TRUE keeps 5000 bytes out of a failure message.
    EXPECT_TRUE(ReadFile(dir.File("out.bin")) == body)
        << c.name << ": the file holds " << ReadFile(dir.File("out.bin")).size() << " bytes";
  }
}

}  // namespace
