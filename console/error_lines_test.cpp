#include "console/error_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/socket_codes.h"
#include "testing/pseudo_terminal.h"
#include "testing/recorded_console.h"

namespace {

TEST(SocketFailureWords, NameTheFailureAsAUserSaysIt) {
  const struct {
    int code;
    const char* words;
  } cases[] = {
      {kConnectionRefused, "connection refused"},
      {kHostNotFound, "host not found"},
      {kHostWithoutAddress, "host not found"},
      {kNetworkUnreachable, "network unreachable"},
      {kTimedOut, "connection timed out"},
      {kConnectionReset, "connection reset"},
      {kHostUnreachable, "host unreachable"},
      {kBrokenPipe, "connection closed while sending"},
      {kPortOutOfRange, "port outside 1 to 65535"},
      // Codes without words of their own read as the socket table says, in
      // the middle of a sentence.
      {kNoBufferSpace, "no buffer space available"},
      {20005, "socket Error 20005"},
  };
  for (const auto& c : cases) EXPECT_STREQ(SocketFailureWords(c.code).Text(), c.words) << c.code;
}

// Each line goes whole to the console it is given. On a file the socket's
// reason is left to the exit status and a server's status comes as sent.
TEST(ErrorLines, EachLineGoesToTheConsoleItIsGiven) {
  const struct {
    const char* name;
    std::function<void(Console&)> write;
    std::string line;
  } cases[] = {
      {"plain", [](Console& c) { WriteErrorLine(c, ErrorLine::kInterrupted); },
       "Error: transfer interrupted\n"},
      {"with detail", [](Console& c) { WriteErrorLine(c, ErrorLine::kUnableToCreate, "a/b.bin"); },
       "Error: unable to create file a/b.bin\n"},
      {"incomplete", [](Console& c) { WriteFileIncompleteLine(c, 3000, 8000); },
       "Error: file incomplete: 3000 of 8000 bytes; run again to resume\n"},
      {"too long", [](Console& c) { WriteFileTooLongLine(c, 9, 8, "f"); },
       "Error: file longer than the resource: 9 of 8 bytes; remove f to download it again\n"},
      {"retry too late", [](Console& c) { WriteRetryTooLateLine(c, "700", 600); },
       "Error: the server asks to retry after 700 s, longer than 600 s\n"},
      {"socket, off a terminal", [](Console& c) { WriteSocketFailureLine(c, kConnectionRefused); },
       ""},
      {"HTTP error", [](Console& c) { WriteHttpErrorLine(c, "404", "Not \x1b[2JFound"); },
       "HTTP Error: 404 Not \x1b[2JFound\n"},
  };
  for (const auto& c : cases) {
    RecordedConsole console;
    c.write(console);
    EXPECT_EQ(c.line, console.Take()) << c.name;
  }
}

// A terminal is told why the socket failed, and sees a server's controls
// in their visible form.
TEST(ErrorLines, ATerminalGetsTheSocketsReasonAndVisibleControls) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  ASSERT_NE(nullptr, terminal.TerminalStream());
  Console console(terminal.TerminalStream(), TerminalCoding::kUtf8);
  WriteSocketFailureLine(console, kConnectionRefused);
  WriteHttpErrorLine(console, "404", "Not \x1b[2JFound");
  EXPECT_EQ("Error: connection refused\nHTTP Error: 404 Not \\x1b[2JFound\n",
            terminal.TakeAllWritten());
}

}  // namespace
