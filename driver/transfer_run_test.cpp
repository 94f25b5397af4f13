// End to end: the built tugline binary against a scripted loopback server,
// comparing console bytes, the request on the wire, the output file and the
// exit status.
#include "driver/transfer_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/file_attributes.h"
#include "testing/loopback_port.h"
#include "testing/run_program.h"
#include "testing/scratch_mount.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

const std::string kBanner = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line\n";
const std::string kUsage = "Usage: tugline URL [-p proxy_url] [-o output_file]\n";
const std::string kAccept =
    "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n";
const std::string kAgent = "User-agent: Tugline/0.20 (Win32)\n";

// The console echo of those header lines.
std::string Echoed(const std::vector<std::string>& header_lines) {
  std::string text;
  for (const std::string& line : header_lines) text += ">" + line + "\n";
  return text + "\n";
}

// The request lines between the request line and the Accept line are the
// Connection, Host and optional Range lines.
std::string RequestText(const std::string& request_line, const std::string& host,
                        const std::string& range_line = "",
                        const std::string& credentials_line = "") {
  return request_line + "\nConnection: close\nHost: " + host + "\n" + range_line + kAccept +
         kAgent + credentials_line + "\n";
}

// Everything up to the "Getting" line.
std::string Preamble(const std::string& host_line, const std::string& getting) {
  return kBanner + "\n" + host_line + "\ninitialized\nGetting " + getting + "\n";
}

std::string Connected(const std::string& echo) {
  return "Opening connection...open\nSending request:\n\n" + echo + "\n";
}

std::string Progress(int64_t written, int64_t total, const char* percent) {
  return "Progress: " + std::to_string(written) + "/" + std::to_string(total) + " bytes " +
         percent + "%\t\t\r";
}

class TransferRunTest : public ::testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& arguments) {
    return Run(arguments, dir_.Path());
  }
  ProgramResult Run(const std::vector<std::string>& arguments, const std::string& working_dir) {
    ProgramResult result = RunTuglineBinary(arguments, working_dir);
    EXPECT_FALSE(result.TimedOut) << "tugline was killed at the time limit";
    EXPECT_EQ(result.Stderr, "");
    return result;
  }
  static std::string Address(const ScriptedServer& server) {
    return "127.0.0.1:" + std::to_string(server.Port());
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  TempDir dir_;
};

TEST_F(TransferRunTest, DownloadsAFreshFile) {
  const std::vector<std::string> headers = {"HTTP/1.1 200 OK", "Content-Length: 2048"};
  const std::string body = PatternBytes(2048);
  ScriptedServer server(Script().Send(HttpAnswer(headers, body)));
  const std::string address = Address(server);

  ProgramResult result = Run({"http://" + address + "/file.bin"});

  // clang-format off
  const std::string request =
      "GET /file.bin HTTP/1.1\n"
      "Connection: close\n"
      "Host: " + address + "\n"
      "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n"
      "User-agent: Tugline/0.20 (Win32)\n"
      "\n";
  const std::string expected =
      "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line\n"
      "\n"
      "127.0.0.1\n"
      "initialized\n"
      "Getting http://" + address + "/file.bin\n"
      "Opening connection...open\n"
      "Sending request:\n"
      "\n" + request + "\n"
      ">HTTP/1.1 200 OK\n"
      ">Content-Length: 2048\n"
      "\n"
      "Progress: 1024/2048 bytes 50.00%\t\t\r"
      "Progress: 2048/2048 bytes 100.00%\t\t\r"
      "\n";
  // clang-format on
  EXPECT_EQ(WithoutRates(result.Stdout), expected);
  EXPECT_EQ(result.ExitStatus, 0);
  server.Stop();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], AsSent(request));
  EXPECT_EQ(ReadFile(File("file.bin")), body);
}

TEST_F(TransferRunTest, SendsThroughAProxyWithTheProxysCredentials) {
  struct ProxyCase {
    const char* credentials;  // user information of the proxy URL
    const char* masked;
    std::string credentials_line;
  };
  const ProxyCase cases[] = {
      {"", "", ""},
      {"pu:pp@", "pu:****@", "Proxy-Authorization: Basic cHU6cHA=\n"},
  };
  // The target's credentials stay out of the request line, which proxies log.
  const std::string target_credentials = "Authorization: Basic dXNlcjpzZWNyZXQ=\n";
  const std::string target_masked = "Authorization: Basic ****\n";
  const std::vector<std::string> headers = {"HTTP/1.1 200 OK", "Content-Length: 5"};
  const std::string target = "http://user:secret@files.example:8080/dir/file.bin";
  for (const ProxyCase& c : cases) {
    ScriptedServer server(Script().Send(HttpAnswer(headers, "12345")));
    const std::string address = Address(server);

    ProgramResult result = Run({target, "-p", "http://" + std::string(c.credentials) + address});

    const std::string request_line = "GET http://files.example:8080/dir/file.bin HTTP/1.1";
    const std::string masked_line =
        target_masked + (c.credentials_line.empty() ? "" : "Proxy-Authorization: Basic ****\n");
    EXPECT_EQ(WithoutRates(result.Stdout),
              Preamble("127.0.0.1", "http://" + std::string(c.masked) + address) +
                  Connected(RequestText(request_line, "files.example:8080", "", masked_line)) +
                  Echoed(headers) + Progress(5, 5, "100.00") + "\n")
        << c.credentials;
    EXPECT_EQ(result.ExitStatus, 0) << c.credentials;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 1u) << c.credentials;
    EXPECT_EQ(server.Requests()[0], AsSent(RequestText(request_line, "files.example:8080", "",
                                                       target_credentials + c.credentials_line)))
        << c.credentials;
    EXPECT_EQ(ReadFile(File("file.bin")), "12345") << c.credentials;
    unlink(File("file.bin").c_str());  // the next case is a fresh download too
  }
}

TEST_F(TransferRunTest, SendsDirectCredentialsAndMasksThem) {
  const std::vector<std::string> headers = {"HTTP/1.1 200 OK", "Content-Length: 3"};
  ScriptedServer server(Script().Send(HttpAnswer(headers, "abc")));
  const std::string address = Address(server);

  ProgramResult result = Run({"http://user:pw@" + address + "/file.bin"});

  const std::string echo =
      RequestText("GET /file.bin HTTP/1.1", address, "", "Authorization: Basic ****\n");
  EXPECT_EQ(WithoutRates(result.Stdout),
            Preamble("127.0.0.1", "http://user:****@" + address + "/file.bin") + Connected(echo) +
                Echoed(headers) + Progress(3, 3, "100.00") + "\n");
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stdout.find("pw@"), std::string::npos);
  server.Stop();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], AsSent(RequestText("GET /file.bin HTTP/1.1", address, "",
                                                     "Authorization: Basic dXNlcjpwdw==\n")));
}

TEST_F(TransferRunTest, HeadLeavesNoFile) {
  struct HeadCase {
    const char* content_length;
    int exit_status;
  };
  const HeadCase cases[] = {{"0", 0}, {"2048", 1}};
  for (const HeadCase& c : cases) {
    const std::vector<std::string> headers = {"HTTP/1.1 200 OK",
                                              std::string("Content-Length: ") + c.content_length};
    ScriptedServer server(Script().Send(HttpAnswer(headers)));
    const std::string address = Address(server);

    ProgramResult result = Run({"-h", "http://" + address + "/file.bin"});

    const std::string request = RequestText("HEAD /file.bin HTTP/1.1", address);
    EXPECT_EQ(result.Stdout, Preamble("127.0.0.1", "http://" + address + "/file.bin") +
                                 Connected(request) + Echoed(headers))
        << c.content_length;
    EXPECT_EQ(result.ExitStatus, c.exit_status) << c.content_length;
    EXPECT_FALSE(FileExists(File("file.bin"))) << c.content_length;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 1u) << c.content_length;
    EXPECT_EQ(server.Requests()[0], AsSent(request)) << c.content_length;
  }
}

// The server keeps the connection open long after the last chunk: the run
// must end at the chunk of size 0, not wait for the close.
TEST_F(TransferRunTest, ChunkedBodyEndsAtTheLastChunk) {
  const std::vector<std::string> headers = {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"};
  const std::string chunks =
      "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n4\r\n0123\r\n0\r\n\r\n";
  ScriptedServer server(Script().Send(HttpAnswer(headers, chunks)).Pause(10 * kProgramTimeLimitMs));
  const std::string address = Address(server);

  ProgramResult result = Run({"http://" + address + "/file.bin"});

  EXPECT_EQ(result.Stdout, Preamble("127.0.0.1", "http://" + address + "/file.bin") +
                               Connected(RequestText("GET /file.bin HTTP/1.1", address)) +
                               Echoed(headers) + "\n");
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(ReadFile(File("file.bin")), "abcdefghijklmnopqrstuvwxyz0123");
}

// count header lines of width bytes each ("X-N: aaa..."), as sent and as
// echoed.
std::string HeaderLine(int number, size_t width) {
  std::string line = "X-" + std::to_string(number) + ": ";
  return line + std::string(width - line.size(), 'a');
}
std::string ManyLines(int count, size_t width) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += HeaderLine(i, width) + "\r\n";
  return lines;
}
std::string EchoedLines(int count, size_t width) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += ">" + HeaderLine(i, width) + "\n";
  return lines;
}

TEST_F(TransferRunTest, ReportsAnswersThatFail) {
  struct FailedAnswerCase {
    const char* name;
    std::string answer;
    std::string report;  // console text after the request echo
    int exit_status;
    std::optional<std::string> file;  // what the file holds; none: no file is left
  };
  const std::vector<std::string> short_body = {"HTTP/1.1 200 OK", "Content-Length: 100"};
  const std::vector<std::string> not_found = {"HTTP/1.1 404 Not Found", "Content-Length: 28"};
  const FailedAnswerCase cases[] = {
      {"body shorter than announced", HttpAnswer(short_body, PatternBytes(40)),
       Echoed(short_body) + "\nError: connection closed before completion\n", 1, PatternBytes(40)},
      // Without a Content-Length nothing counts as missing, but an answer
      // whose header block the connection cut is incomplete all the same.
      {"headers cut short", "HTTP/1.1 200 OK\r\nServer: test\r\n",
       ">HTTP/1.1 200 OK\n>Server: test\n\n\nError: connection closed before completion\n", 1,
       std::nullopt},
      {"HTTP error with its body", HttpAnswer(not_found, "No such file here.\r\nSorry.\r\n"),
       Echoed(not_found) + "HTTP Error: 404 Not Found\nNo such file here.\nSorry.\n", 1,
       std::nullopt},
      // Limits against a hostile server: lines of 1 MiB pass, longer ones and
      // header blocks beyond 8 MiB end the run before the file gets anything.
      {"header line of 40 MiB",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(40 << 20, 'a') + "\r\n\r\nbody",
       ">HTTP/1.1 200 OK\n\nError: response header too long\n", 1, std::nullopt},
      {"header block of 9 MiB", "HTTP/1.1 200 OK\r\n" + ManyLines(90, 100 * 1024) + "\r\nbody",
       ">HTTP/1.1 200 OK\n" + EchoedLines(81, 100 * 1024) + "\nError: response header too long\n",
       1, std::nullopt},
      {"header line of exactly 1 MiB", "HTTP/1.1 200 OK\r\n" + ManyLines(1, 1 << 20) + "\r\nbody",
       ">HTTP/1.1 200 OK\n" + EchoedLines(1, 1 << 20) + "\n\n", 0, "body"},
      {"chunk size line of 2 MiB",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n" +
           std::string(2 << 20, '0') + "1\r\nx\r\n0\r\n\r\n",
       ">HTTP/1.1 200 OK\n>Transfer-Encoding: chunked\n\n\nError: response header too long\n", 1,
       "ok"},
      {"error page line of 2 MiB",
       HttpAnswer(not_found, "first\r\n" + std::string(2 << 20, 'e') + "\r\n"),
       Echoed(not_found) + "HTTP Error: 404 Not Found\nfirst\nError: response header too long\n", 1,
       std::nullopt},
  };
  for (const FailedAnswerCase& c : cases) {
    TempDir dir;
    ScriptedServer server(Script().Send(c.answer));
    const std::string address = Address(server);

    ProgramResult result = Run({"http://" + address + "/file.bin"}, dir.Path());

    EXPECT_EQ(result.Stdout, Preamble("127.0.0.1", "http://" + address + "/file.bin") +
                                 Connected(RequestText("GET /file.bin HTTP/1.1", address)) +
                                 c.report)
        << c.name;
    EXPECT_EQ(result.ExitStatus, c.exit_status) << c.name;
    if (c.file) {
      EXPECT_EQ(ReadFile(dir.File("file.bin")), *c.file) << c.name;
    } else {
      EXPECT_FALSE(FileExists(dir.File("file.bin"))) << c.name;
    }
  }
}

const std::string kUnknownName =
    "an-unknown-host-name-whose-first-label-is-longer-than-sixty-three-characters.invalid";

TEST_F(TransferRunTest, EndsQuietlyWhenTheConnectionFails) {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  const std::string refused_url =
      "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/file.bin";
  struct FailCase {
    std::string url;
    std::string host_line;
  };
  const FailCase cases[] = {
      {refused_url, "127.0.0.1"},
      // A first label over 63 characters fails in the resolver itself, so no
      // query leaves the machine.
      {"http://" + kUnknownName + "/file.bin", kUnknownName},
  };
  for (const FailCase& c : cases) {
    ProgramResult result = Run({c.url});
    EXPECT_EQ(result.Stdout, Preamble(c.host_line, c.url) + "Opening connection...\n") << c.url;
    EXPECT_EQ(result.ExitStatus, 1) << c.url;
    EXPECT_FALSE(FileExists(File("file.bin"))) << c.url;
  }
}

// A host name that could split the request is never sent, and no file is
// touched: directly, and as the target through a proxy.
TEST_F(TransferRunTest, RefusesAHostNameThatCouldSplitTheRequest) {
  ScriptedServer proxy(Script().Send(HttpAnswer({"HTTP/1.1 200 OK"})));
  const struct {
    std::vector<std::string> arguments;
    std::string host_line;
  } cases[] = {
      {{"http://h\nX-y/file.bin"}, "h\nX-y"},
      {{"http://a b:81/file.bin"}, "a b"},
      {{"http://t\r\nX: y/file.bin", "-p", "http://" + Address(proxy)}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(kBanner + "\n" + c.host_line + "\ninitialized\nError: invalid host name\n",
              result.Stdout)
        << c.arguments[0];
    EXPECT_EQ(1, result.ExitStatus) << c.arguments[0];
    EXPECT_FALSE(FileExists(File("file.bin"))) << c.arguments[0];
  }
  proxy.Stop();
  EXPECT_TRUE(proxy.Requests().empty()) << "a request reached the proxy";
}

TEST_F(TransferRunTest, StopsBeforeAnyTrafficWhenTheFileCannotBeOpened) {
  ScriptedServer server(Script().Send(HttpAnswer({"HTTP/1.1 200 OK"})));

  ProgramResult result =
      Run({"http://" + Address(server) + "/file.bin", "-o", "missing-dir/out.bin"});

  EXPECT_EQ(result.Stdout, kBanner +
                               "\n127.0.0.1\ninitialized\n"
                               "Error: unable to create file missing-dir/out.bin\n");
  EXPECT_EQ(result.ExitStatus, 3);
  server.Stop();
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransferRunTest, ShowsTheUsageWithoutAUrl) {
  const std::vector<std::vector<std::string>> cases = {{}, {"-h", "-q"}};
  for (const std::vector<std::string>& arguments : cases) {
    ProgramResult result = Run(arguments);
    EXPECT_EQ(result.Stdout, kBanner + "\n" + kUsage) << arguments.size();
    EXPECT_EQ(result.ExitStatus, 1) << arguments.size();
  }
}

TEST_F(TransferRunTest, HelpAndVersionTouchNoNetworkAndNoFile) {
  ScriptedServer server(Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 3"}, "abc")));
  const std::string url = "http://" + Address(server) + "/file.bin";
  const std::string help = kBanner + "\n" + kUsage + kOptionsText;
  const std::string version = "tugline 0.20\n";
  struct WordCase {
    const char* name;
    std::vector<std::string> arguments;
    const std::string& output;
  };
  const WordCase cases[] = {
      {"help", {"--help"}, help},
      {"help in capitals", {"--HELP"}, help},
      {"help after a URL and a file name", {url, "-o", "out.bin", "--help"}, help},
      {"version", {"--version"}, version},
      {"version in capitals", {"--VERSION"}, version},
      {"version before a URL", {"-h", "--version", url}, version},
  };
  for (const WordCase& c : cases) {
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(result.Stdout, c.output) << c.name;
    EXPECT_EQ(result.ExitStatus, 0) << c.name;
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path(), error)) << c.name;
  }
  server.Stop();
  EXPECT_TRUE(server.Requests().empty());
}

// ---- redirects ----------------------------------------------------------

// A redirect's header lines; its body, which is never written, is "moved".
std::vector<std::string> RedirectHeaders(const std::string& status, const std::string& location) {
  return {"HTTP/1.1 " + status, "Location: " + location, "Content-Length: 5"};
}

Script Redirect(const std::string& status, const std::string& location) {
  return Script().Send(HttpAnswer(RedirectHeaders(status, location), "moved"));
}

// Without -L, and with it where there is nothing to follow, a redirect is
// the HTTP error it always was, with its body as the error page.
TEST_F(TransferRunTest, RedirectNotFollowedIsTheHttpErrorItWas) {
  struct NotFollowedCase {
    const char* name;
    bool follow;
    std::vector<std::string> headers;
  };
  const NotFollowedCase cases[] = {
      {"without -L", false, {"HTTP/1.1 302 Found", "Location: /elsewhere", "Content-Length: 8"}},
      {"to ftp", true, {"HTTP/1.1 302 Found", "Location: ftp://h/x", "Content-Length: 8"}},
      {"no Location", true, {"HTTP/1.1 301 Moved Permanently", "Content-Length: 8"}},
      {"300", true, {"HTTP/1.1 300 Multiple Choices", "Location: /x", "Content-Length: 8"}},
  };
  for (const NotFollowedCase& c : cases) {
    ScriptedServer server({Script().Send(HttpAnswer(c.headers, "Go away\r\n")),
                           Script().Send(HttpAnswer({"HTTP/1.1 200 OK"}, "wrong"))});
    const std::string address = Address(server);
    std::vector<std::string> arguments = {"http://" + address + "/file.bin"};
    if (c.follow) arguments.push_back("-L");

    ProgramResult result = Run(arguments);

    const std::string status = c.headers[0].substr(9);
    EXPECT_EQ(result.Stdout, Preamble("127.0.0.1", "http://" + address + "/file.bin") +
                                 Connected(RequestText("GET /file.bin HTTP/1.1", address)) +
                                 Echoed(c.headers) + "HTTP Error: " + status + "\nGo away\n")
        << c.name;
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    EXPECT_FALSE(FileExists(File("file.bin"))) << c.name;
    server.Stop();
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
  }
}

// Each hop is shown from its "Getting" line on, as the first request is; the
// redirect's body goes nowhere, and the file is the one named by the URL
// typed. A resumption asks for the same range on every hop.
TEST_F(TransferRunTest, FollowsARedirectShowingEachHopLikeTheFirst) {
  struct HopCase {
    const char* name;
    std::string existing;  // in the file before the run
    std::vector<std::string> final_headers;
    std::string final_body;
    std::string range_line;
  };
  const HopCase cases[] = {
      {"fresh", "", {"HTTP/1.1 200 OK", "Content-Length: 5"}, "12345", ""},
      {"resumed",
       "12",
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 2-4/5", "Content-Length: 3"},
       "345",
       "Range: bytes=2-\n"},
  };
  for (const HopCase& c : cases) {
    TempDir dir;
    if (!c.existing.empty()) WriteFile(dir.File("start"), c.existing);
    const std::vector<std::string> redirect = RedirectHeaders("302 Found", "dir/../file.bin?v=2");
    ScriptedServer server({Script().Send(HttpAnswer(redirect, "moved")),
                           Script().Send(HttpAnswer(c.final_headers, c.final_body))});
    const std::string address = Address(server);

    ProgramResult result = Run({"-L", "http://" + address + "/start"}, dir.Path());

    const std::string first = RequestText("GET /start HTTP/1.1", address, c.range_line);
    const std::string second = RequestText("GET /file.bin?v=2 HTTP/1.1", address, c.range_line);
    const int64_t size = static_cast<int64_t>(c.final_body.size());
    EXPECT_EQ(WithoutRates(result.Stdout), Preamble("127.0.0.1", "http://" + address + "/start") +
                                               Connected(first) + Echoed(redirect) +
                                               "Getting http://" + address + "/file.bin?v=2\n" +
                                               Connected(second) + Echoed(c.final_headers) +
                                               Progress(size, size, "100.00") + "\n")
        << c.name;
    EXPECT_EQ(result.ExitStatus, 0) << c.name;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 2u) << c.name;
    EXPECT_EQ(server.Requests()[0], AsSent(first)) << c.name;
    EXPECT_EQ(server.Requests()[1], AsSent(second)) << c.name;
    EXPECT_EQ(ReadFile(dir.File("start")), "12345") << c.name;
    EXPECT_FALSE(FileExists(dir.File("file.bin"))) << c.name;
  }
}

// The typed credentials reach the typed origin on every hop there, and no
// other server; a Location's own credentials go where it points.
TEST_F(TransferRunTest, CredentialsGoOnlyToTheirOrigin) {
  struct OriginCase {
    const char* name;
    std::string user_info;  // of the second Location, with its '@'
    std::string masked;
    std::string credentials_line;  // that the other server receives
  };
  const OriginCase cases[] = {
      {"none of its own", "", "", ""},
      {"its own", "other:pw2@", "other:****@", "Authorization: Basic b3RoZXI6cHcy\n"},
  };
  const std::string typed_line = "Authorization: Basic dXNlcjpwdw==\n";
  for (const OriginCase& c : cases) {
    ScriptedServer other(Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 2"}, "ok")));
    const std::string elsewhere = "http://" + c.user_info + Address(other) + "/h";
    ScriptedServer typed(
        {Redirect("301 Moved Permanently", "/g"), Redirect("307 Moved", elsewhere)});
    const std::string address = Address(typed);

    ProgramResult result = Run({"http://user:pw@" + address + "/f", "-L"});

    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    EXPECT_NE(result.Stdout.find("\nGetting http://user:****@" + address + "/g\n"),
              std::string::npos)
        << c.name << "\n"
        << result.Stdout;
    EXPECT_NE(result.Stdout.find("\nGetting http://" + c.masked + Address(other) + "/h\n"),
              std::string::npos)
        << c.name << "\n"
        << result.Stdout;
    EXPECT_EQ(result.Stdout.find("pw@"), std::string::npos) << c.name;
    EXPECT_EQ(result.Stdout.find("b3RoZXI6cHcy"), std::string::npos) << c.name;
    typed.Stop();
    other.Stop();
    ASSERT_EQ(typed.Requests().size(), 2u) << c.name;
    EXPECT_EQ(typed.Requests()[0], AsSent(RequestText("GET /f HTTP/1.1", address, "", typed_line)))
        << c.name;
    EXPECT_EQ(typed.Requests()[1], AsSent(RequestText("GET /g HTTP/1.1", address, "", typed_line)))
        << c.name;
    ASSERT_EQ(other.Requests().size(), 1u) << c.name;
    EXPECT_EQ(other.Requests()[0],
              AsSent(RequestText("GET /h HTTP/1.1", Address(other), "", c.credentials_line)))
        << c.name;
    EXPECT_EQ(ReadFile(File("f")), "ok") << c.name;
    unlink(File("f").c_str());
  }
}

// This program sends GET or HEAD; a 303 asks for GET, and HEAD stays HEAD.
TEST_F(TransferRunTest, EveryHopKeepsTheMethod) {
  struct MethodCase {
    const char* status;
    bool head_only;
  };
  const MethodCase cases[] = {{"303 See Other", false},
                              {"303 See Other", true},
                              {"307 Temporary Redirect", true},
                              {"308 Permanent Redirect", false}};
  for (const MethodCase& c : cases) {
    ScriptedServer server({Redirect(c.status, "/next"),
                           Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 0"}))});
    const std::string address = Address(server);
    std::vector<std::string> arguments = {"-L", "http://" + address + "/file.bin"};
    if (c.head_only) arguments.push_back("-h");

    ProgramResult result = Run(arguments);

    const std::string method = c.head_only ? "HEAD " : "GET ";
    const std::string tag = method + c.status;
    EXPECT_EQ(result.ExitStatus, 0) << tag << "\n" << result.Stdout;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 2u) << tag;
    EXPECT_EQ(server.Requests()[0], AsSent(RequestText(method + "/file.bin HTTP/1.1", address)))
        << tag;
    EXPECT_EQ(server.Requests()[1], AsSent(RequestText(method + "/next HTTP/1.1", address))) << tag;
  }
}

// Twenty redirects are followed; the twenty-first ends the run, so a loop
// ends by itself.
TEST_F(TransferRunTest, FollowsTwentyRedirectsAndNoMore) {
  struct LimitCase {
    int redirects;
    int exit_status;
  };
  for (const LimitCase& c : {LimitCase{20, 0}, LimitCase{21, 1}}) {
    std::vector<Script> scripts;
    for (int i = 0; i < c.redirects; ++i) scripts.push_back(Redirect("302 Found", "/r"));
    scripts.push_back(Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 2"}, "ok")));
    ScriptedServer server(scripts);
    const std::string address = Address(server);

    ProgramResult result = Run({"http://" + address + "/file.bin", "-L"});

    const int requests = c.redirects > 20 ? 21 : c.redirects + 1;
    EXPECT_EQ(result.ExitStatus, c.exit_status) << c.redirects;
    EXPECT_EQ(CountOf(result.Stdout, "\nGetting http://"), static_cast<size_t>(requests))
        << c.redirects;
    if (c.exit_status == 0) {
      EXPECT_EQ(ReadFile(File("file.bin")), "ok") << c.redirects;
    } else {
      EXPECT_TRUE(EndsWith(result.Stdout, Echoed(RedirectHeaders("302 Found", "/r")) +
                                              "Error: too many redirects\n"))
          << result.Stdout;
      EXPECT_FALSE(FileExists(File("file.bin")));
    }
    server.Stop();
    EXPECT_EQ(server.Requests().size(), static_cast<size_t>(requests)) << c.redirects;
    unlink(File("file.bin").c_str());
  }
}

// Every hop goes through the proxy, with the proxy's credentials; the
// request line names the new target, with the typed credentials only while
// it has the typed origin, and the Host line names the new target's host.
TEST_F(TransferRunTest, EveryHopGoesThroughTheProxy) {
  const std::string target = "http://user:secret@files.example:8080/dir/file.bin";
  const std::vector<std::string> ok = {"HTTP/1.1 200 OK", "Content-Length: 5"};
  ScriptedServer proxy({Redirect("301 Moved Permanently", "../b/file.bin"),
                        Redirect("302 Found", "http://mirror.example/c"),
                        Script().Send(HttpAnswer(ok, "12345"))});
  const std::string address = Address(proxy);

  ProgramResult result = Run({"-L", target, "-p", "http://pu:pp@" + address});

  const std::string proxy_credentials = "Proxy-Authorization: Basic cHU6cHA=\n";
  const std::string target_credentials = "Authorization: Basic dXNlcjpzZWNyZXQ=\n";
  const std::string credentials[] = {target_credentials + proxy_credentials,
                                     target_credentials + proxy_credentials, proxy_credentials};
  const std::string masked[] = {"Authorization: Basic ****\nProxy-Authorization: Basic ****\n",
                                "Authorization: Basic ****\nProxy-Authorization: Basic ****\n",
                                "Proxy-Authorization: Basic ****\n"};
  const std::string getting = "Getting http://pu:****@" + address + "\n";
  const std::string request_lines[] = {"GET http://files.example:8080/dir/file.bin HTTP/1.1",
                                       "GET http://files.example:8080/b/file.bin HTTP/1.1",
                                       "GET http://mirror.example/c HTTP/1.1"};
  const std::string hosts[] = {"files.example:8080", "files.example:8080", "mirror.example"};
  std::string echo_lines[3];
  for (int i = 0; i < 3; ++i)
    echo_lines[i] = RequestText(request_lines[i], hosts[i], "", masked[i]);
  EXPECT_EQ(WithoutRates(result.Stdout),
            Preamble("127.0.0.1", "http://pu:****@" + address) + Connected(echo_lines[0]) +
                Echoed(RedirectHeaders("301 Moved Permanently", "../b/file.bin")) + getting +
                Connected(echo_lines[1]) +
                Echoed(RedirectHeaders("302 Found", "http://mirror.example/c")) + getting +
                Connected(echo_lines[2]) + Echoed(ok) + Progress(5, 5, "100.00") + "\n");
  EXPECT_EQ(result.ExitStatus, 0);
  proxy.Stop();
  ASSERT_EQ(proxy.Requests().size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(proxy.Requests()[i],
              AsSent(RequestText(request_lines[i], hosts[i], "", credentials[i])))
        << i;
  EXPECT_EQ(ReadFile(File("file.bin")), "12345");
}

// A port outside 1 to 65535 is never connected to, on every route: typed,
// as a proxy's (-p or http_proxy), as a target's through a proxy, for a
// tunnel or not (the proxy is not connected to either) and as a redirect's. The run ends as an
// unreachable host's does, and --retry tries no more: the port cannot
// change. Each number but 0, 65536 and 109903 would wrap onto the
// listener's port, which the proxy of the tunnel uses too.
TEST_F(TransferRunTest, APortOutsideTheRangeIsNeverConnectedTo) {
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string own = "127.0.0.1:" + std::to_string(listener.Port());
  const std::string beyond_port = std::to_string(listener.Port() + 65536);
  const std::string beyond = "127.0.0.1:" + beyond_port;
  const std::string below = "127.0.0.1:" + std::to_string(listener.Port() - 65536);
  const std::vector<std::string> redirect = RedirectHeaders("302 Found", "http://" + beyond + "/f");
  ScriptedServer redirecting(Script().Send(HttpAnswer(redirect, "moved")));
  const std::string redirect_url = "http://" + Address(redirecting) + "/f";
  const std::string redirect_hop = Connected(RequestText("GET /f HTTP/1.1", Address(redirecting))) +
                                   Echoed(redirect) + "Getting http://" + beyond + "/f\n";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string getting;
    std::string hops_before;  // the console of the hops that led there
  } cases[] = {
      {"0", {"http://127.0.0.1:0/f"}, {}, "http://127.0.0.1:0/f", ""},
      {"65536", {"http://127.0.0.1:65536/f"}, {}, "http://127.0.0.1:65536/f", ""},
      {"109903", {"http://127.0.0.1:109903/f"}, {}, "http://127.0.0.1:109903/f", ""},
      {"wraps onto the listener", {"http://" + beyond + "/f"}, {}, "http://" + beyond + "/f", ""},
      {"wraps from below", {"http://" + below + "/f"}, {}, "http://" + below + "/f", ""},
      {"--retry", {"http://" + beyond + "/f", "--retry", "2"}, {}, "http://" + beyond + "/f", ""},
      {"https", {"https://" + beyond + "/f"}, {}, "https://" + beyond + "/f", ""},
      {"-p", {"http://files.test/f", "-p", "http://" + beyond}, {}, "http://" + beyond, ""},
      {"http_proxy",
       {"http://files.test/f"},
       {"http_proxy=http://" + beyond},
       "http://" + beyond,
       ""},
      {"tunnel",
       {"https://files.test:" + beyond_port + "/f", "-p", "http://" + own},
       {},
       "http://" + own,
       ""},
      {"through a proxy",
       {"http://files.test:" + beyond_port + "/f", "-p", "http://" + own},
       {},
       "http://" + own,
       ""},
      {"redirect", {"-L", redirect_url}, {}, redirect_url, redirect_hop},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ProgramResult result = RunTuglineWithEnvironment(c.arguments, dir.Path(), c.environment);
    EXPECT_EQ(result.Stdout,
              Preamble("127.0.0.1", c.getting) + c.hops_before + "Opening connection...\n")
        << c.name;
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    EXPECT_EQ(result.Stderr, "") << c.name;
    EXPECT_FALSE(FileExists(dir.File("f"))) << c.name;
  }
  pollfd watched = {listener.Descriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&watched, 1, 0), 0) << "a connection reached the listener";
  redirecting.Stop();
  EXPECT_EQ(redirecting.Requests().size(), 1u);
}

// A Location is server text: line-splitting bytes in its path are sent
// percent-encoded, and a host name holding one is never sent.
TEST_F(TransferRunTest, ALocationThatCouldSplitTheRequest) {
  ScriptedServer encoded(
      {Redirect("302 Found", "/a\x01z c"),
       Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 2"}, "ok"))});
  ProgramResult followed = Run({"-L", "http://" + Address(encoded) + "/file.bin"});
  EXPECT_EQ(followed.ExitStatus, 0) << followed.Stdout;
  encoded.Stop();
  ASSERT_EQ(encoded.Requests().size(), 2u);
  EXPECT_EQ(encoded.Requests()[1],
            AsSent(RequestText("GET /a%01z%20c HTTP/1.1", Address(encoded))));
  unlink(File("file.bin").c_str());

  for (const char* location : {"http://h\x01X-y/x", "//a b:81/x", "//a\tb/x"}) {
    ScriptedServer server(
        {Redirect("302 Found", location), Script().Send(HttpAnswer({"HTTP/1.1 200 OK"}, "wrong"))});
    const std::string address = Address(server);

    ProgramResult result = Run({"-L", "http://" + address + "/file.bin"});

    EXPECT_EQ(result.Stdout, Preamble("127.0.0.1", "http://" + address + "/file.bin") +
                                 Connected(RequestText("GET /file.bin HTTP/1.1", address)) +
                                 Echoed(RedirectHeaders("302 Found", location)) +
                                 "Error: invalid host name\n")
        << location;
    EXPECT_EQ(result.ExitStatus, 1) << location;
    EXPECT_FALSE(FileExists(File("file.bin"))) << location;
    server.Stop();
    EXPECT_EQ(server.Requests().size(), 1u) << location;
  }
}

// Runs RunTugline in a child process whose descriptor limit leaves no room
// for another one, so the server's socket cannot be created; returns what
// it wrote and its exit status.
ProgramResult RunWithoutRoomForASocket(const std::vector<std::string>& arguments) {
  ClearProxyVariables();
  int output[2];
  EXPECT_EQ(pipe(output), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    int lowest_free = dup(STDIN_FILENO);
    close(lowest_free);
    rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<const char*> argv = {"tugline"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    int status = RunTugline(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    _exit(status);
  }
  close(output[1]);
  ProgramResult result;
  char block[4096];
  ssize_t count;
  while ((count = read(output[0], block, sizeof block)) > 0) result.Stdout.append(block, count);
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(TransferRunTest, EndsWithStatusTwoWhenNoSocketCanBeMade) {
  ProgramResult result =
      RunWithoutRoomForASocket({"http://127.0.0.1:9/file.bin", "-o", File("file.bin")});
  EXPECT_EQ(result.Stdout, kBanner + "\n127.0.0.1\n");
  EXPECT_EQ(result.ExitStatus, 2);
  EXPECT_FALSE(FileExists(File("file.bin")));
}

TEST_F(TransferRunTest, ReportsAFullDiskAndKeepsTheAcceptedBytes) {
  if (geteuid() != 0) SKIP_OR_FAIL_UNDER_CI("mounting a small tmpfs needs root");
  ScratchMount disk(File("disk"), "tmpfs", "size=64k");
  if (!disk.Mounted()) SKIP_OR_FAIL_UNDER_CI("mounting a small tmpfs was refused");
  const std::string body = PatternBytes(256 * 1024);
  ScriptedServer server(Script().Send(
      HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(body.size())}, body)));

  ProgramResult result = Run({"http://" + Address(server) + "/big.bin"}, File("disk"));

  EXPECT_NE(result.Stdout.find("Error: unable to write file big.bin\n"), std::string::npos)
      << result.Stdout;
  EXPECT_EQ(result.ExitStatus, 1);
  const std::string kept = ReadFile(File("disk/big.bin"));
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), body.size());
  EXPECT_EQ(kept, body.substr(0, kept.size()));
}

// A file-size limit refuses writes as a full disk does; the run must say so
// and keep the accepted bytes, not be ended by the limit's signal.
TEST_F(TransferRunTest, ReportsAFileSizeLimitLikeAFullDisk) {
  constexpr rlim_t kLimit = 100000;
  const std::string body = PatternBytes(256 * 1024);
  ScriptedServer server(Script().Send(
      HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(body.size())}, body)));

  // The child takes the limit with it; the test itself runs without one.
  rlimit unlimited;
  getrlimit(RLIMIT_FSIZE, &unlimited);
  rlimit limited{kLimit, unlimited.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limited);
  ChildProcess run(TuglineBinary(), {"http://" + Address(server) + "/big.bin"}, dir_.Path());
  setrlimit(RLIMIT_FSIZE, &unlimited);
  ProgramResult result = run.Wait(kProgramTimeLimitMs);

  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitStatus, 1);
  const std::string tail = "Progress: 99328/262144 bytes 37.89%";
  EXPECT_NE(result.Stdout.find(tail), std::string::npos) << result.Stdout.substr(0, 2000);
  EXPECT_EQ(result.Stdout.find("Progress: 100352"), std::string::npos);
  const std::string end = "\t\t\r\nError: unable to write file big.bin\n";
  ASSERT_GE(result.Stdout.size(), end.size());
  EXPECT_EQ(result.Stdout.substr(result.Stdout.size() - end.size()), end);
  EXPECT_EQ(ReadFile(File("big.bin")), body.substr(0, kLimit));
}

// The reader of a pipe may leave at any time; the run is not ended by
// SIGPIPE for it, whatever the signal's disposition was when it started.
void DefaultSigpipe() { signal(SIGPIPE, SIG_DFL); }

// Reads from fd until at least count bytes came or the time ran out; how
// many came.
size_t ReadAtLeast(int fd, size_t count, int time_limit_ms) {
  size_t got = 0;
  char block[4096];
  while (got < count) {
    pollfd readable = {fd, POLLIN, 0};
    if (poll(&readable, 1, time_limit_ms) <= 0) break;
    ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// tugline URL | head -c 100: the reader leaves after the first lines and
// the download goes on without a console; its exit status is the
// download's and no signal ends it.
TEST_F(TransferRunTest, AConsoleReaderThatLeavesDoesNotEndTheDownload) {
  const std::string body = PatternBytes(300 * 1024);
  const std::vector<std::string> headers = {"HTTP/1.1 200 OK",
                                            "Content-Length: " + std::to_string(body.size())};
  const struct {
    const char* name;
    const char* option;  // nullptr: none
    std::string rest;    // sent once the reader left
    int exit_status;
    size_t file_size;
  } cases[] = {
      {"whole body", nullptr, HttpAnswer(headers, body), 0, body.size()},
      {"whole body, -q", "-q", HttpAnswer(headers, body), 0, body.size()},
      {"cut body, -q", "-q", HttpAnswer(headers, body.substr(0, 1000)), 1, 1000},
  };
  for (const auto& c : cases) {
    std::remove(File("big.bin").c_str());
    ScriptedServer server(Script().WaitForRelease().Send(c.rest));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::vector<std::string> arguments = {"http://" + Address(server) + "/big.bin"};
    if (c.option != nullptr) arguments.push_back(c.option);
    ChildOptions options;
    options.StdoutFd = ends[1];
    options.BeforeExec = DefaultSigpipe;
    ChildProcess run(TuglineBinary(), arguments, dir_.Path(), options);
    close(ends[1]);
    EXPECT_GE(ReadAtLeast(ends[0], 100, kProgramTimeLimitMs), 100u) << c.name;
    close(ends[0]);
    server.Release();
    ProgramResult result = run.Wait(kProgramTimeLimitMs);

    EXPECT_EQ(result.Signal, 0) << c.name;
    EXPECT_EQ(result.ExitStatus, c.exit_status) << c.name;
    EXPECT_EQ(ReadFile(File("big.bin")), body.substr(0, c.file_size)) << c.name;
  }
}

// An output file that is a FIFO whose reader leaves is a write error, by
// splice (a plain body) and by write (a chunked one).
TEST_F(TransferRunTest, AnOutputPipeWhoseReaderLeftIsAWriteError) {
  const std::string body = PatternBytes(300 * 1024);
  const std::string first = body.substr(0, 1000);
  const std::string rest = body.substr(1000);
  auto chunk = [](const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  };
  const struct {
    const char* name;
    std::string head_and_first;
    std::string rest;
  } cases[] = {
      {"plain body",
       HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(body.size())}, first),
       rest},
      {"chunked body", HttpAnswer({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, chunk(first)),
       chunk(rest) + "0\r\n\r\n"},
  };
  const std::string fifo = File("out.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& c : cases) {
    ScriptedServer server(Script().Send(c.head_and_first).WaitForRelease().Send(c.rest));
    // Open first without waiting, so that the program's open finds a reader.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ChildOptions options;
    options.BeforeExec = DefaultSigpipe;
    ChildProcess run(TuglineBinary(), {"http://" + Address(server) + "/f", "-o", fifo}, dir_.Path(),
                     options);
    EXPECT_GE(ReadAtLeast(reader, first.size(), kProgramTimeLimitMs), first.size()) << c.name;
    close(reader);
    server.Release();
    ProgramResult result = run.Wait(kProgramTimeLimitMs);

    EXPECT_EQ(result.Signal, 0) << c.name;
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    EXPECT_TRUE(EndsWith(result.Stdout, "Error: unable to write file " + fifo + "\n"))
        << c.name << "\n"
        << result.Stdout.substr(0, 2000);
  }
}

// With standard output a file, everything written before a wait on the
// network is in the file during the wait: the request echo while the
// answer is held back, the header lines while the body is.
TEST_F(TransferRunTest, ALogHoldsEveryLineBeforeAWait) {
  const std::string body = PatternBytes(1000);
  const std::vector<std::string> headers = {"HTTP/1.1 200 OK", "Content-Length: 1000"};
  const struct {
    const char* name;
    Script script;
    bool headers_before_hold;
  } cases[] = {
      {"answer held back", Script().WaitForRelease().Send(HttpAnswer(headers, body)), false},
      {"body held back", Script().Send(HttpAnswer(headers)).WaitForRelease().Send(body), true},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    const std::string address = Address(server);
    const std::string log_path = File("run.log");
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    ChildOptions options;
    options.StdoutFd = log;
    ChildProcess run(TuglineBinary(), {"http://" + address + "/file.bin", "-q"}, dir_.Path(),
                     options);
    close(log);

    // Nothing more is written while the server holds back, so the log
    // grows to exactly these lines or it lacks some.
    const std::string request = RequestText("GET /file.bin HTTP/1.1", address);
    std::string before_wait =
        Preamble("127.0.0.1", "http://" + address + "/file.bin") + Connected(request);
    if (c.headers_before_hold) before_wait += Echoed(headers);
    EXPECT_TRUE(WaitForFileSize(log_path, static_cast<int64_t>(before_wait.size()), 10000))
        << c.name;
    ASSERT_TRUE(run.WaitUntilAsleep(kProgramTimeLimitMs)) << c.name;
    EXPECT_EQ(ReadFile(log_path), before_wait) << c.name;
    server.Release();
    ProgramResult result = run.Wait(kProgramTimeLimitMs);
    EXPECT_EQ(result.ExitStatus, 0) << c.name;
    EXPECT_EQ(WithoutRates(ReadFile(log_path)),
              Preamble("127.0.0.1", "http://" + address + "/file.bin") + Connected(request) +
                  Echoed(headers) + Progress(1000, 1000, "100.00") + "\n")
        << c.name;
    std::remove(File("file.bin").c_str());
  }
}

TEST_F(TransferRunTest, ResumesBeyondTwoGibibytesInASparseFile) {
  const int64_t size = 3221225472;  // 3 GiB
  const std::string path = File("huge.bin");
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  const std::vector<std::string> headers = {"HTTP/1.1 206 Partial Content",
                                            "Content-Range: bytes 3221225472-3221225475/3221225476",
                                            "Content-Length: 4"};
  ScriptedServer server(Script().Send(HttpAnswer(headers, "TAIL")));
  const std::string address = Address(server);

  ProgramResult result = Run({"http://" + address + "/huge.bin"});

  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  server.Stop();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            AsSent(RequestText("GET /huge.bin HTTP/1.1", address, "Range: bytes=3221225472-\n")));
  EXPECT_EQ(FileSize(path), size + 4);
  EXPECT_EQ(FileTail(path, 4), "TAIL");
  unlink(path.c_str());
}

// ---- resumption of the recorded version only -------------------------

const std::string kUrlAttribute = "user.xdg.origin.url";
const std::string kETagAttribute = "user.tugline.etag";
const std::string kDateAttribute = "user.tugline.last_modified";
const std::string kLengthAttribute = "user.tugline.length";
const std::string kCommittedAttribute = "user.tugline.committed";
const std::string kDate = "Thu, 01 Jan 2026 10:00:00 GMT";
const std::string kLaterDate = "Sun, 01 Feb 2026 10:00:00 GMT";

class OriginRunTest : public TransferRunTest {
 protected:
  void SetUp() override {
    if (!UserAttributesWork(dir_.Path())) {
      if (UnderCi()) FAIL() << dir_.Path() << " keeps no user attributes (CI)";
      GTEST_SKIP() << "the file system of " << dir_.Path()
                   << " keeps no user attributes: the origin record cannot be tested here";
    }
  }

  // A file as a cut run leaves it: its first bytes, and the record of the
  // version they came from.
  // The record names another server than the test's: every resume here
  // comes from a mirror.
  void WritePartial(const std::string& bytes, const std::string& etag, const std::string& date,
                    const std::string& length = "2048") {
    const std::string path = File("file.bin");
    unlink(path.c_str());
    WriteFile(path, bytes);
    ASSERT_TRUE(SetAttribute(path, kUrlAttribute, "http://srv/file.bin"));
    if (!etag.empty()) {
      ASSERT_TRUE(SetAttribute(path, kETagAttribute, etag));
    }
    if (!date.empty()) {
      ASSERT_TRUE(SetAttribute(path, kDateAttribute, date));
    }
    ASSERT_TRUE(SetAttribute(path, kLengthAttribute, length));
  }

  // A file that another program wrote: no record at all.
  void WriteUnrecorded(const std::string& bytes) {
    const std::string path = File("file.bin");
    unlink(path.c_str());
    WriteFile(path, bytes);
  }

  // Every user attribute of the file, with its value.
  std::vector<std::string> RecordOf(const std::string& path) {
    std::vector<std::string> record;
    for (const std::string& name : UserAttributeNames(path)) {
      record.push_back(name + "=" + Attribute(path, name));
    }
    return record;
  }
};

// A partial file is resumed only by a 206 that continues it: from its size
// on, of the total it belongs to, and, when the file has a record, naming
// the recorded validator; or by a 200 that names the recorded version, the
// whole of it from a server that ignores ranges, whose first bytes are read
// past. A server that ignores If-Range answers 206 with whatever version it
// has, so the proof holds for any URL. Every other answer leaves the file
// and its record as they were: a 200 or a 206 of another version says the
// server's file changed, any other is refused.
TEST_F(OriginRunTest, ResumesOnlyA206ThatContinuesThePartialFile) {
  struct Case {
    const char* name;
    bool recorded;     // else the file has no record
    std::string etag;  // recorded
    std::string date;
    std::vector<std::string> headers;
    std::string body;
    std::string report;  // console text after the header block
    bool appended;
  };
  const std::string whole = PatternBytes(2048);
  const std::string rest = whole.substr(1000);
  const std::string other(whole.rbegin(), whole.rend());  // another version
  const std::string partial = "HTTP/1.1 206 Partial Content";
  const std::string range = "Content-Range: bytes 1000-2047/2048";
  const std::string length = "Content-Length: 1048";
  const std::string appended =
      Progress(1024, 1048, "97.71") + Progress(1048, 1048, "100.00") + "\n";
  const std::string refused = "Could not resume transfer\n";
  const std::string ignored = refused + "The server answered 200 to a range request\n";
  const std::string read_past =
      "The server ignores ranges: reading past the 1000 bytes the file holds\n" +
      Progress(1024, 2048, "50.00") + Progress(2048, 2048, "100.00") + "\n";
  const std::string changed =
      refused +
      "The file on the server has changed; use --update to download the new version, or remove "
      "file.bin\n";
  const Case cases[] = {
      // A file without record: only the byte it starts from is proved.
      {"no record, no validator", false, "", "", {partial, range, length}, rest, appended, true},
      {"no record, no Content-Range", false, "", "", {partial, length}, rest, appended, true},
      {"no record, a 200",
       false,
       "",
       "",
       {"HTTP/1.1 200 OK", "Content-Length: 2048"},
       whole,
       ignored,
       false},
      {"no record, a 206 from another byte",
       false,
       "",
       "",
       {partial, "Content-Range: bytes 0-2047/2048", "Content-Length: 2048"},
       whole,
       refused,
       false},
      // A recorded tag.
      {"206 of the recorded version",
       true,
       "\"v1\"",
       "",
       {partial, range, length, "ETag: \"v1\""},
       rest,
       appended,
       true},
      {"206 with another ETag",
       true,
       "\"v1\"",
       "",
       {partial, range, length, "ETag: \"v2\""},
       other.substr(1000),
       changed,
       false},
      {"206 with another total and its bytes",
       true,
       "\"v1\"",
       "",
       {partial, "Content-Range: bytes 1000-4095/4096", "Content-Length: 3096", "ETag: \"v1\""},
       PatternBytes(4096).substr(1000),
       changed,
       false},
      {"multipart 206",
       true,
       "\"v1\"",
       "",
       {partial, "Content-Type: multipart/byteranges; boundary=B"},
       "--B\r\nContent-Range: bytes 1000-2047/2048\r\n\r\n" + rest + "\r\n--B--\r\n",
       refused,
       false},
      {"200 of another version",
       true,
       "\"v1\"",
       "",
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v2\""},
       other,
       changed,
       false},
      {"200 of the recorded version",
       true,
       "\"v1\"",
       "",
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""},
       whole,
       read_past,
       true},
      {"no validator", true, "\"v1\"", "", {partial, range, length}, rest, refused, false},
      {"weak form of the tag",
       true,
       "\"v1\"",
       "",
       {partial, range, length, "ETag: W/\"v1\""},
       rest,
       changed,
       false},
      {"other tag",
       true,
       "\"v1\"",
       "",
       {partial, range, length, "ETag: \"v2\""},
       rest,
       changed,
       false},
      {"no Content-Range",
       true,
       "\"v1\"",
       "",
       {partial, length, "ETag: \"v1\""},
       rest,
       refused,
       false},
      {"other start",
       true,
       "\"v1\"",
       "",
       {partial, "Content-Range: bytes 900-2047/2048", "Content-Length: 1148", "ETag: \"v1\""},
       whole.substr(900),
       refused,
       false},
      {"other total",
       true,
       "\"v1\"",
       "",
       {partial, "Content-Range: bytes 1000-2047/4096", length, "ETag: \"v1\""},
       rest,
       changed,
       false},
      {"unknown total",
       true,
       "\"v1\"",
       "",
       {partial, "Content-Range: bytes 1000-2047/*", length, "ETag: \"v1\""},
       rest,
       refused,
       false},
      // A recorded date.
      {"206 of the recorded date",
       true,
       "",
       kDate,
       {partial, range, length, "Last-Modified: " + kDate},
       rest,
       appended,
       true},
      {"206 with another date",
       true,
       "",
       kDate,
       {partial, range, length, "Last-Modified: " + kLaterDate},
       other.substr(1000),
       changed,
       false},
      {"200 with another date",
       true,
       "",
       kDate,
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "Last-Modified: " + kLaterDate},
       other,
       changed,
       false},
      {"date kept, none sent", true, "", kDate, {partial, range, length}, rest, refused, false},
      // Tag and date recorded: the date proves as well. Tornado keeps the
      // tag of a file it changed and names the new date.
      {"206 of the recorded tag and date",
       true,
       "\"v1\"",
       kDate,
       {partial, range, length, "ETag: \"v1\"", "Last-Modified: " + kDate},
       rest,
       appended,
       true},
      {"206 of the recorded tag and another date",
       true,
       "\"v1\"",
       kDate,
       {partial, range, length, "ETag: \"v1\"", "Last-Modified: " + kLaterDate},
       other.substr(1000),
       changed,
       false},
  };
  for (const Case& c : cases) {
    if (c.recorded) {
      WritePartial(whole.substr(0, 1000), c.etag, c.date);
    } else {
      WriteUnrecorded(whole.substr(0, 1000));
    }
    const std::vector<std::string> before = RecordOf(File("file.bin"));
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, c.body)));
    const std::string address = Address(server);
    const std::string url = "http://" + address + "/file.bin";

    ProgramResult result = Run({url});

    const std::string validator = c.etag.empty() ? c.date : c.etag;
    const std::string if_range = validator.empty() ? "" : "If-Range: " + validator + "\n";
    const std::string request =
        RequestText("GET /file.bin HTTP/1.1", address, "Range: bytes=1000-\n" + if_range);
    EXPECT_EQ(WithoutRates(result.Stdout),
              Preamble("127.0.0.1", url) + Connected(request) + Echoed(c.headers) + c.report)
        << c.name;
    EXPECT_EQ(result.ExitStatus, c.appended ? 0 : 1) << c.name;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_EQ(server.Requests()[0], AsSent(request)) << c.name;
    const std::string path = File("file.bin");
    EXPECT_TRUE(SameBytes(c.appended ? whole : whole.substr(0, 1000), ReadFile(path))) << c.name;
    if (!c.appended) {
      EXPECT_EQ(RecordOf(path), before) << c.name;
      continue;
    }
    // The bytes came from this URL, and so does the record; the version
    // it names stays.
    EXPECT_EQ(Attribute(path, kUrlAttribute), url) << c.name;
    if (c.recorded) {
      EXPECT_EQ(Attribute(path, kETagAttribute), c.etag) << c.name;
      EXPECT_EQ(Attribute(path, kDateAttribute), c.date) << c.name;
      EXPECT_EQ(Attribute(path, kLengthAttribute), "2048") << c.name;
    }
  }
}

// What a crash leaves: a file whose size runs past the bytes its record
// says are on disk (its tail never reached the disk: zeros), or one that
// holds fewer than that (a record that is wrong). The first resumes from its
// committed length, and its tail comes again; the second is downloaded
// again from the start, after one line that says why. A file whose bytes
// are all committed is resumed as ever. Each ends identical to the source,
// with all of it committed.
TEST_F(OriginRunTest, ResumesFromTheCommittedLengthOfItsRecord) {
  struct Case {
    const char* name;
    std::string held;  // the file's bytes
    std::string committed;
    std::vector<std::string> headers;
    std::string body;
    std::string line;  // before the "Getting" line
    std::string range_lines;
    std::string progress;
  };
  const std::string whole = PatternBytes(2048);
  const std::vector<std::string> rest = {"HTTP/1.1 206 Partial Content",
                                         "Content-Range: bytes 1000-2047/2048",
                                         "Content-Length: 1048", "ETag: \"v1\""};
  const std::string resumed = "Range: bytes=1000-\nIf-Range: \"v1\"\n";
  const std::string rest_progress =
      Progress(1024, 1048, "97.71") + Progress(1048, 1048, "100.00") + "\n";
  const Case cases[] = {
      {"a tail of zeros past the committed bytes", whole.substr(0, 1000) + std::string(600, '\0'),
       "1000", rest, whole.substr(1000), "", resumed, rest_progress},
      {"every byte committed", whole.substr(0, 1000), "1000", rest, whole.substr(1000), "", resumed,
       rest_progress},
      {"fewer bytes than committed",
       whole.substr(0, 1000),
       "1600",
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""},
       whole,
       "The record of file.bin says 1600 bytes are on disk, but the file holds 1000: downloading "
       "it again from the start\n",
       "",
       Progress(1024, 2048, "50.00") + Progress(2048, 2048, "100.00") + "\n"},
  };
  for (const Case& c : cases) {
    WritePartial(c.held, "\"v1\"", "");
    const std::string path = File("file.bin");
    ASSERT_TRUE(SetAttribute(path, kCommittedAttribute, c.committed)) << c.name;
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, c.body)));
    const std::string address = Address(server);
    const std::string url = "http://" + address + "/file.bin";

    ProgramResult result = Run({url});

    const std::string request = RequestText("GET /file.bin HTTP/1.1", address, c.range_lines);
    EXPECT_EQ(WithoutRates(result.Stdout), kBanner + "\n127.0.0.1\ninitialized\n" + c.line +
                                               "Getting " + url + "\n" + Connected(request) +
                                               Echoed(c.headers) + c.progress)
        << c.name;
    EXPECT_EQ(result.ExitStatus, 0) << c.name;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_EQ(server.Requests()[0], AsSent(request)) << c.name;
    EXPECT_TRUE(SameBytes(whole, ReadFile(path))) << c.name;
    EXPECT_EQ(Attribute(path, kCommittedAttribute), "2048") << c.name;
  }
}

TEST_F(OriginRunTest, RecordsWhereAFreshDownloadCameFrom) {
  struct Case {
    const char* name;
    std::string target;  // "{}" stands for the server's address
    bool proxy;
    std::vector<std::string> headers;
    std::string body;
    std::string url;  // recorded
    std::string etag;
    std::string date;
    std::string length;
  };
  const Case cases[] = {
      {"strong tag and its date, credentials left out",
       "http://user:pw@{}/dir/file.bin",
       false,
       {"HTTP/1.1 200 OK", "Content-Length: 5", "ETag: \"e1\"", "Last-Modified: " + kDate},
       "hello",
       "http://{}/dir/file.bin",
       "\"e1\"",
       kDate,
       "5"},
      {"weak tag: the date",
       "http://{}/file.bin",
       false,
       {"HTTP/1.1 200 OK", "Content-Length: 5", "ETag: W/\"e1\"", "Last-Modified: " + kDate},
       "hello",
       "http://{}/file.bin",
       "",
       kDate,
       "5"},
      {"chunked without validator",
       "http://{}/file.bin",
       false,
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"},
       "5\r\nhello\r\n0\r\n\r\n",
       "http://{}/file.bin",
       "",
       "",
       ""},
      {"through a proxy: the target",
       "http://user:secret@files.example:8080/dir/file.bin",
       true,
       {"HTTP/1.1 200 OK", "Content-Length: 5", "ETag: \"e2\""},
       "hello",
       "http://files.example:8080/dir/file.bin",
       "\"e2\"",
       "",
       "5"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, c.body)));
    const std::string address = Address(server);
    auto with_address = [&](std::string text) {
      size_t at = text.find("{}");
      return at == std::string::npos ? text : text.replace(at, 2, address);
    };
    std::vector<std::string> arguments = {with_address(c.target)};
    if (c.proxy) arguments.insert(arguments.end(), {"-p", "http://" + address});

    ProgramResult result = Run(arguments);

    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    const std::string path = File("file.bin");
    EXPECT_EQ(ReadFile(path), "hello") << c.name;
    std::vector<std::string> names = {kUrlAttribute, kCommittedAttribute};
    if (!c.etag.empty()) names.push_back(kETagAttribute);
    if (!c.date.empty()) names.push_back(kDateAttribute);
    if (!c.length.empty()) names.push_back(kLengthAttribute);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(UserAttributeNames(path), names) << c.name;
    EXPECT_EQ(Attribute(path, kUrlAttribute), with_address(c.url)) << c.name;
    EXPECT_EQ(Attribute(path, kETagAttribute), c.etag) << c.name;
    EXPECT_EQ(Attribute(path, kDateAttribute), c.date) << c.name;
    EXPECT_EQ(Attribute(path, kLengthAttribute), c.length) << c.name;
    EXPECT_EQ(Attribute(path, kCommittedAttribute), "5") << c.name;
    unlink(path.c_str());
  }
}

// A partial file that another program wrote: today's request, and the
// answer's version is recorded for the next resume.
TEST_F(OriginRunTest, AFileWithoutRecordResumesAndGainsOne) {
  const std::string whole = PatternBytes(2048);
  WriteFile(File("file.bin"), whole.substr(0, 1000));
  const std::vector<std::string> headers = {"HTTP/1.1 206 Partial Content",
                                            "Content-Range: bytes 1000-2047/2048",
                                            "Content-Length: 1048", "ETag: \"v1\""};
  // Cut after 48 bytes: the next run must ask for the rest of version v1.
  ScriptedServer server(Script().Send(HttpAnswer(headers, whole.substr(1000, 48))));
  const std::string address = Address(server);

  ProgramResult result = Run({"http://" + address + "/file.bin"});

  EXPECT_EQ(result.ExitStatus, 1);
  server.Stop();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            AsSent(RequestText("GET /file.bin HTTP/1.1", address, "Range: bytes=1000-\n")));
  EXPECT_EQ(ReadFile(File("file.bin")), whole.substr(0, 1048));
  EXPECT_EQ(Attribute(File("file.bin"), kETagAttribute), "\"v1\"");
  EXPECT_EQ(Attribute(File("file.bin"), kLengthAttribute), "2048");
  EXPECT_EQ(Attribute(File("file.bin"), kUrlAttribute), "http://" + address + "/file.bin");

  const std::vector<std::string> rest_headers = {"HTTP/1.1 206 Partial Content",
                                                 "Content-Range: bytes 1048-2047/2048",
                                                 "Content-Length: 1000", "ETag: \"v1\""};
  ScriptedServer next(Script().Send(HttpAnswer(rest_headers, whole.substr(1048))));
  const std::string next_address = Address(next);
  ProgramResult resumed = Run({"http://" + next_address + "/file.bin"});

  EXPECT_EQ(resumed.ExitStatus, 0) << resumed.Stdout;
  next.Stop();
  ASSERT_EQ(next.Requests().size(), 1u);
  EXPECT_EQ(next.Requests()[0], AsSent(RequestText("GET /file.bin HTTP/1.1", next_address,
                                                   "Range: bytes=1048-\nIf-Range: \"v1\"\n")));
  EXPECT_EQ(ReadFile(File("file.bin")), whole);
}

// The redirect's target is a mirror like any other: its 206 must prove the
// recorded version too.
TEST_F(OriginRunTest, AMirrorReachedThroughARedirectIsHeldToTheSameProof) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    bool appended;
  };
  const std::string whole = PatternBytes(2048);
  const Case cases[] = {
      {"no validator",
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 1000-2047/2048",
        "Content-Length: 1048"},
       false},
      {"no Content-Range",
       {"HTTP/1.1 206 Partial Content", "Content-Length: 1048", "ETag: \"v1\""},
       false},
      {"the recorded tag",
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 1000-2047/2048",
        "Content-Length: 1048", "ETag: \"v1\""},
       true},
  };
  for (const Case& c : cases) {
    WritePartial(whole.substr(0, 1000), "\"v1\"", "");
    const std::vector<std::string> before = RecordOf(File("file.bin"));
    ScriptedServer mirror(Script().Send(HttpAnswer(c.headers, whole.substr(1000))));
    const std::string mirror_url = "http://" + Address(mirror) + "/file.bin";
    const std::vector<std::string> redirect = RedirectHeaders("302 Found", mirror_url);
    ScriptedServer origin(Script().Send(HttpAnswer(redirect, "moved")));
    const std::string origin_url = "http://" + Address(origin) + "/file.bin";

    ProgramResult result = Run({"-L", origin_url});

    const std::string range = "Range: bytes=1000-\nIf-Range: \"v1\"\n";
    const std::string first = RequestText("GET /file.bin HTTP/1.1", Address(origin), range);
    const std::string second = RequestText("GET /file.bin HTTP/1.1", Address(mirror), range);
    const std::string report =
        c.appended ? Progress(1024, 1048, "97.71") + Progress(1048, 1048, "100.00") + "\n"
                   : "Could not resume transfer\n";
    EXPECT_EQ(WithoutRates(result.Stdout), Preamble("127.0.0.1", origin_url) + Connected(first) +
                                               Echoed(redirect) + "Getting " + mirror_url + "\n" +
                                               Connected(second) + Echoed(c.headers) + report)
        << c.name;
    EXPECT_EQ(result.ExitStatus, c.appended ? 0 : 1) << c.name;
    origin.Stop();
    mirror.Stop();
    ASSERT_EQ(mirror.Requests().size(), 1u) << c.name;
    EXPECT_EQ(mirror.Requests()[0], AsSent(second)) << c.name;
    const std::string path = File("file.bin");
    EXPECT_TRUE(SameBytes(c.appended ? whole : whole.substr(0, 1000), ReadFile(path))) << c.name;
    // The bytes came from the mirror, but the record names the URL typed:
    // a mirror's link may be signed, and expire.
    if (c.appended) {
      EXPECT_EQ(Attribute(path, kUrlAttribute), origin_url) << c.name;
    } else {
      EXPECT_EQ(RecordOf(path), before) << c.name;
    }
  }
}

// A 206 that would make the file longer than the total it names: one that
// announces more bytes than the total leaves is refused before a byte is
// written; a chunked one that brings them ends the run with its line, the
// bytes kept for a look, and never as a success. One without a length ends
// where its range does: what follows is not read.
TEST_F(OriginRunTest, A206LongerThanItsTotalIsNoSuccess) {
  const std::string whole = PatternBytes(2048);
  const std::string too_much = whole.substr(1000) + std::string(1000, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    std::string end;  // the console's last line
    size_t file_size;
    int exit_status;
  };
  const std::vector<std::string> head = {"HTTP/1.1 206 Partial Content",
                                         "Content-Range: bytes 1000-2047/2048", "ETag: \"v1\""};
  std::vector<std::string> with_length = head;
  with_length.push_back("Content-Length: 2048");
  std::vector<std::string> chunked = head;
  chunked.push_back("Transfer-Encoding: chunked");
  const Case cases[] = {
      {"a length past the total", with_length, too_much, "\nCould not resume transfer\n", 1000, 1},
      // One chunk of 0x800 (2048) bytes.
      {"chunked", chunked, "800\r\n" + too_much + "\r\n0\r\n\r\n",
       "Error: file longer than the resource: 3048 of 2048 bytes; remove file.bin to download it "
       "again\n",
       3048, 1},
      {"no length", head, too_much, "\n", 2048, 0},
  };
  for (const Case& c : cases) {
    WritePartial(whole.substr(0, 1000), "\"v1\"", "", "2048");
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, c.body)));

    ProgramResult result = Run({"http://" + Address(server) + "/file.bin"});

    server.Stop();
    EXPECT_TRUE(EndsWith(result.Stdout, c.end)) << c.name << "\n" << result.Stdout;
    EXPECT_EQ(result.ExitStatus, c.exit_status) << c.name;
    const std::string file = ReadFile(File("file.bin"));
    EXPECT_EQ(file.size(), c.file_size) << c.name;
    EXPECT_TRUE(SameBytes(whole.substr(0, 1000), file.substr(0, 1000))) << c.name;
    EXPECT_EQ(Attribute(File("file.bin"), kLengthAttribute), "2048") << c.name;
  }
}

// A 206 that ends before the total it names leaves a file that is not yet
// the resource: the run says so and fails, and the bytes stay for the next
// run, which resumes from where this one ended.
TEST_F(OriginRunTest, AShort206KeepsItsBytesAndSaysTheFileIsIncomplete) {
  struct Case {
    const char* name;
    bool recorded;
    std::vector<std::string> headers;
    std::string body;
    std::string progress;
  };
  const std::string whole = PatternBytes(8000);
  const std::string capped = whole.substr(1000, 2000);
  const std::string announced =
      Progress(1024, 2000, "51.20") + Progress(2000, 2000, "100.00") + "\n";
  const Case cases[] = {
      {"recorded",
       true,
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 1000-2999/8000",
        "Content-Length: 2000", "ETag: \"v1\""},
       capped,
       announced},
      {"no record",
       false,
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 1000-2999/8000",
        "Content-Length: 2000", "ETag: \"v1\""},
       capped,
       announced},
      {"chunked",
       true,
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 1000-2999/8000",
        "Transfer-Encoding: chunked", "ETag: \"v1\""},
       "7d0\r\n" + capped + "\r\n0\r\n\r\n",
       "Progress: 1024\t\t\r\n"},
  };
  for (const Case& c : cases) {
    if (c.recorded) {
      WritePartial(whole.substr(0, 1000), "\"v1\"", "", "8000");
    } else {
      WriteUnrecorded(whole.substr(0, 1000));
    }
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, c.body)));
    const std::string address = Address(server);
    const std::string url = "http://" + address + "/file.bin";

    ProgramResult result = Run({url});

    const std::string request =
        RequestText("GET /file.bin HTTP/1.1", address,
                    c.recorded ? "Range: bytes=1000-\nIf-Range: \"v1\"\n" : "Range: bytes=1000-\n");
    EXPECT_EQ(WithoutRates(result.Stdout),
              Preamble("127.0.0.1", url) + Connected(request) + Echoed(c.headers) + c.progress +
                  "Error: file incomplete: 3000 of 8000 bytes; run again to resume\n")
        << c.name;
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    server.Stop();
    const std::string path = File("file.bin");
    EXPECT_TRUE(SameBytes(whole.substr(0, 3000), ReadFile(path))) << c.name;
    EXPECT_EQ(Attribute(path, kETagAttribute), "\"v1\"") << c.name;
    EXPECT_EQ(Attribute(path, kLengthAttribute), "8000") << c.name;

    const std::vector<std::string> rest_headers = {"HTTP/1.1 206 Partial Content",
                                                   "Content-Range: bytes 3000-7999/8000",
                                                   "Content-Length: 5000", "ETag: \"v1\""};
    ScriptedServer next(Script().Send(HttpAnswer(rest_headers, whole.substr(3000))));
    ProgramResult resumed = Run({"http://" + Address(next) + "/file.bin"});

    EXPECT_EQ(resumed.ExitStatus, 0) << c.name << "\n" << resumed.Stdout;
    next.Stop();
    ASSERT_EQ(next.Requests().size(), 1u) << c.name;
    EXPECT_EQ(next.Requests()[0], AsSent(RequestText("GET /file.bin HTTP/1.1", Address(next),
                                                     "Range: bytes=3000-\nIf-Range: \"v1\"\n")))
        << c.name;
    EXPECT_TRUE(SameBytes(whole, ReadFile(path))) << c.name;
  }
}

// A file that holds its whole recorded length asks for nothing more; a
// server that says so with a 416 naming that length ends the run as
// complete. Without that proof the 416 is the HTTP error it always was, and
// one that names another length or tag says that the server's file changed.
TEST_F(OriginRunTest, AFileOfTheRecordedLengthIsCompleteOnA416ThatSaysSo) {
  struct Case {
    const char* name;
    bool recorded;
    std::string length;  // recorded
    std::vector<std::string> headers;
    bool complete;
    bool changed = false;  // the 416 names another version
  };
  const std::string whole = PatternBytes(2048);
  const std::string refused = "HTTP/1.1 416 Range Not Satisfiable";
  const std::string error_page = "Content-Length: 7";
  const Case cases[] = {
      {"its size", true, "2048", {refused, "Content-Range: bytes */2048", error_page}, true},
      {"its size and tag",
       true,
       "2048",
       {refused, "Content-Range: bytes */2048", "ETag: \"v1\"", error_page},
       true},
      {"other size",
       true,
       "2048",
       {refused, "Content-Range: bytes */4096", error_page},
       false,
       true},
      {"other tag",
       true,
       "2048",
       {refused, "Content-Range: bytes */2048", "ETag: \"v2\"", error_page},
       false,
       true},
      {"no Content-Range", true, "2048", {refused, error_page}, false},
      {"recorded longer than the file",
       true,
       "4096",
       {refused, "Content-Range: bytes */2048", error_page},
       false,
       true},
      {"no record", false, "", {refused, "Content-Range: bytes */2048", error_page}, false},
  };
  for (const Case& c : cases) {
    if (c.recorded) {
      WritePartial(whole, "\"v1\"", "", c.length);
    } else {
      WriteUnrecorded(whole);
    }
    const std::vector<std::string> before = RecordOf(File("file.bin"));
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, "range\r\n")));
    const std::string address = Address(server);
    const std::string url = "http://" + address + "/file.bin";

    ProgramResult result = Run({url});

    const std::string request =
        RequestText("GET /file.bin HTTP/1.1", address,
                    c.recorded ? "Range: bytes=2048-\nIf-Range: \"v1\"\n" : "Range: bytes=2048-\n");
    const std::string changed =
        "The file on the server has changed; use --update to download the new version, or "
        "remove file.bin\n";
    const std::string report =
        c.complete ? "The file is already complete\n"
                   : "HTTP Error: 416 Range Not Satisfiable\nrange\nCould not resume transfer\n" +
                         std::string(c.changed ? changed : "");
    EXPECT_EQ(result.Stdout,
              Preamble("127.0.0.1", url) + Connected(request) + Echoed(c.headers) + report)
        << c.name;
    EXPECT_EQ(result.ExitStatus, c.complete ? 0 : 1) << c.name;
    server.Stop();
    const std::string path = File("file.bin");
    EXPECT_TRUE(SameBytes(whole, ReadFile(path))) << c.name;
    EXPECT_EQ(RecordOf(path), before) << c.name;
  }
}

// On a file system that keeps no attributes (a ramfs) the record goes into
// a record file beside the output: a cut download is resumed from its
// committed length and proven by If-Range, as elsewhere, and the record file
// goes once the file is whole.
TEST_F(TransferRunTest, KeepsTheRecordBesideTheFileWhereFilesKeepNoAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
  ScratchMount disk(File("ramfs"), "ramfs", nullptr);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a ramfs was refused";
  const std::string folder = File("ramfs");
  ASSERT_FALSE(UserAttributesWork(folder)) << "a ramfs that keeps user attributes proves nothing";
  const std::string whole = PatternBytes(2048);
  const std::string record_file = folder + "/.file.bin.tugline-record";
  struct Step {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    std::string range_lines;
    std::string report;
    int exit_status;
    bool record_file_kept;
  };
  const Step steps[] = {
      {"cut",
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\"", "Last-Modified: " + kDate},
       whole.substr(0, 1000),
       "",
       "\nError: connection closed before completion\n",
       1,
       true},
      {"resumed",
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 1000-2047/2048",
        "Content-Length: 1048", "ETag: \"v1\""},
       whole.substr(1000),
       "Range: bytes=1000-\nIf-Range: \"v1\"\n",
       Progress(1024, 1048, "97.71") + Progress(1048, 1048, "100.00") + "\n",
       0,
       false},
  };
  for (const Step& step : steps) {
    ScriptedServer server(Script().Send(HttpAnswer(step.headers, step.body)));
    const std::string address = Address(server);

    ProgramResult result = Run({"http://" + address + "/file.bin"}, folder);

    const std::string request = RequestText("GET /file.bin HTTP/1.1", address, step.range_lines);
    EXPECT_EQ(WithoutRates(result.Stdout),
              Preamble("127.0.0.1", "http://" + address + "/file.bin") + Connected(request) +
                  Echoed(step.headers) + step.report)
        << step.name;
    EXPECT_EQ(result.ExitStatus, step.exit_status) << step.name;
    server.Stop();
    ASSERT_EQ(server.Requests().size(), 1u) << step.name;
    EXPECT_EQ(server.Requests()[0], AsSent(request)) << step.name;
    EXPECT_EQ(FileExists(record_file), step.record_file_kept) << step.name;
    if (step.record_file_kept) {
      EXPECT_NE(ReadFile(record_file).find("user.tugline.committed=1000\n"), std::string::npos)
          << ReadFile(record_file);
    }
  }
  EXPECT_EQ(ReadFile(folder + "/file.bin"), whole);
}

}  // namespace
