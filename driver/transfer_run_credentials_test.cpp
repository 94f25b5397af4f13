// End to end: the credentials beyond the URL, the header fields of --header and
// the login of a netrc file (--netrc, --netrc-file), between the built binary
// and scripted loopback servers that record every request. They go to the
// typed URL's origin and to no other, also through a proxy; the console
// shows their values as a mask; a server that refuses them is said to, by
// their kind, and never asked again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "text/base64.h"

namespace {

// Every secret of these tests holds this word, so that one search of the
// console finds any of them.
const char kSecret[] = "s3cret";

std::string Basic(const std::string& user_info) {
  return std::string("Authorization: Basic ") + Base64Encode(user_info.c_str()).Text();
}

std::string Address(const ScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.Port());
}

std::string OkAnswer() { return HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello"); }

// Whether the raw request holds the header line (CR LF ended).
bool Holds(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

class CredentialsTest : public ::testing::Test {
 protected:
  // A netrc file in the test's folder, for --netrc-file.
  std::string Netrc(const std::string& text) {
    std::string path = dir_.File("test.netrc");
    WriteFile(path, text);
    return path;
  }

  ProgramResult Run(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {}) {
    ProgramResult result = RunTuglineWithEnvironment(arguments, dir_.Path(), environment);
    EXPECT_FALSE(result.TimedOut) << "tugline was killed at the time limit";
    // Never a value on the console, whatever happened.
    EXPECT_EQ(result.Stdout.find(kSecret), std::string::npos) << result.Stdout;
    return result;
  }

  TempDir dir_;
};

// --header fields and a netrc login reach the server of the typed URL, the echo
// shows each value as a mask, and the file is downloaded. A URL that holds
// user information of its own sends that instead of the netrc login, and
// the default entry serves a host that no machine names.
TEST_F(CredentialsTest, SendsTheCredentialsWithTheirValuesMasked) {
  const struct {
    const char* name;
    std::string user_info;  // of the URL, with its '@'
    std::vector<std::string> options;
    std::string netrc;
    std::vector<std::string> sent;   // header lines the server gets
    std::vector<std::string> shown;  // the same lines in the echo
    std::vector<std::string> not_sent;
  } cases[] = {
      {"--header fields",
       "",
       {"--header", "Authorization: Bearer s3cret-token", "--header", "Cookie: id=s3cret-id"},
       "",
       {"Authorization: Bearer s3cret-token", "Cookie: id=s3cret-id"},
       {"Authorization: ****", "Cookie: ****"},
       {}},
      {"a netrc machine",
       "",
       {},
       "machine 127.0.0.1 login me password s3cret-pass\n",
       {Basic("me:s3cret-pass")},
       {"Authorization: Basic ****"},
       {}},
      {"the netrc default",
       "",
       {},
       "machine elsewhere.example login other password x\ndefault login me password s3cret-d\n",
       {Basic("me:s3cret-d")},
       {"Authorization: Basic ****"},
       {}},
      {"the URL's own before netrc",
       "user:s3cret-url@",
       {},
       "machine 127.0.0.1 login me password s3cret-pass\n",
       {Basic("user:s3cret-url")},
       {"Authorization: Basic ****"},
       {Basic("me:s3cret-pass")}},
      {"netrc and a field",
       "",
       {"--header", "X-Api-Key: s3cret-key"},
       "machine 127.0.0.1 login me password s3cret-pass\n",
       {Basic("me:s3cret-pass"), "X-Api-Key: s3cret-key"},
       {"Authorization: Basic ****", "X-Api-Key: ****"},
       {}},
  };
  for (const auto& c : cases) {
    std::remove(dir_.File("f.bin").c_str());
    ScriptedServer server(Script().Send(OkAnswer()));
    std::vector<std::string> arguments = {"http://" + c.user_info + Address(server) + "/f.bin"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (!c.netrc.empty()) arguments.insert(arguments.end(), {"--netrc-file", Netrc(c.netrc)});

    ProgramResult result = Run(arguments);

    server.Stop();
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    EXPECT_EQ(ReadFile(dir_.File("f.bin")), "hello") << c.name;
    ASSERT_EQ(server.Requests().size(), 1u) << c.name;
    const std::string request = server.Requests()[0];
    for (const std::string& line : c.sent) EXPECT_TRUE(Holds(request, line)) << c.name << line;
    for (const std::string& line : c.not_sent) EXPECT_FALSE(Holds(request, line)) << c.name;
    for (const std::string& line : c.shown) {
      EXPECT_NE(result.Stdout.find("\n" + line + "\n"), std::string::npos) << c.name << "\n"
                                                                           << result.Stdout;
    }
  }
}

// --netrc reads ~/.netrc; a netrc file that cannot be read ends the run
// before anything is sent or written.
TEST_F(CredentialsTest, NetrcReadsTheHomeFileAndRefusesAnUnreadableOne) {
  ScriptedServer server(Script().Send(OkAnswer()));
  const std::string url = "http://" + Address(server) + "/f.bin";
  const std::string home = dir_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  WriteFile(home + "/.netrc", "machine 127.0.0.1 login me password s3cret-home\n");

  ProgramResult result = Run({url, "--netrc", "-o", "home.bin"}, {"HOME=" + home});

  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  ASSERT_TRUE(server.WaitForRequests(1, kProgramTimeLimitMs));
  EXPECT_TRUE(Holds(server.Requests()[0], Basic("me:s3cret-home")));

  const std::string banner =
      "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line\n\n";
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string environment;
    std::string line;
  } cases[] = {
      {"a missing file",
       {"--netrc-file", dir_.File("none.netrc")},
       "",
       "Error: unable to read netrc file " + dir_.File("none.netrc") + "\n"},
      {"a folder", {"--netrc-file", home}, "", "Error: unable to read netrc file " + home + "\n"},
      {"no ~/.netrc",
       {"--netrc"},
       "HOME=" + dir_.File("nohome"),
       "Error: unable to read netrc file " + dir_.File("nohome") + "/.netrc\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {url, "-o", "refused.bin"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    std::vector<std::string> environment;
    if (!c.environment.empty()) environment.push_back(c.environment);
    ProgramResult refused = Run(arguments, environment);
    EXPECT_EQ(refused.Stdout, banner + c.line) << c.name;
    EXPECT_EQ(refused.ExitStatus, 1) << c.name;
    EXPECT_FALSE(FileExists(dir_.File("refused.bin"))) << c.name;
  }
  server.Stop();
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Only the typed URL's origin (scheme, host and port) gets the credentials:
// a redirect to another port of the same host drops every --header field, the
// netrc login (whose machine names the host, as curl matches it) among
// them; a redirect within the origin keeps them. Both servers are checked.
TEST_F(CredentialsTest, ARedirectToAnotherOriginDropsEveryCredential) {
  const std::string netrc = Netrc("machine 127.0.0.1 login me password s3cret-pass\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> sent;  // to the typed origin
  } cases[] = {
      {"--header",
       {"--header", "Authorization: Bearer s3cret-token", "--header", "Cookie: id=s3cret-id",
        "--header", "X-Trace: 1"},
       {"Authorization: Bearer s3cret-token", "Cookie: id=s3cret-id", "X-Trace: 1"}},
      {"netrc", {"--netrc-file", netrc}, {Basic("me:s3cret-pass")}},
  };
  for (const auto& c : cases) {
    std::remove(dir_.File("f.bin").c_str());
    ScriptedServer other(Script().Send(OkAnswer()));
    const std::string elsewhere = "http://" + Address(other) + "/f.bin";
    ScriptedServer typed({Script().Send(HttpAnswer({"HTTP/1.1 302 Found", "Location: /moved/f.bin",
                                                    "Content-Length: 0"})),
                          Script().Send(HttpAnswer({"HTTP/1.1 301 Moved", "Location: " + elsewhere,
                                                    "Content-Length: 0"}))});
    std::vector<std::string> arguments = {"http://" + Address(typed) + "/f.bin", "-L"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    ProgramResult result = Run(arguments);

    typed.Stop();
    other.Stop();
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    ASSERT_EQ(typed.Requests().size(), 2u) << c.name;
    ASSERT_EQ(other.Requests().size(), 1u) << c.name;
    EXPECT_EQ(typed.Requests()[1].find("GET /moved/f.bin HTTP/1.1\r\n"), 0u) << c.name;
    for (const std::string& request : typed.Requests()) {
      for (const std::string& line : c.sent) EXPECT_TRUE(Holds(request, line)) << c.name << line;
    }
    const std::string dropped = other.Requests()[0];
    EXPECT_EQ(dropped.find("Authorization"), std::string::npos) << c.name << "\n" << dropped;
    EXPECT_EQ(dropped.find("Cookie"), std::string::npos) << c.name << "\n" << dropped;
    EXPECT_EQ(dropped.find("X-Trace"), std::string::npos) << c.name << "\n" << dropped;
    EXPECT_EQ(dropped.find(kSecret), std::string::npos) << c.name << "\n" << dropped;
  }
}

// In a run of several downloads each URL is a typed URL of its own: each
// server gets the --header fields and the netrc login of its host.
TEST_F(CredentialsTest, EachDownloadOfAListRunSendsThemToItsOwnOrigin) {
  const std::string netrc = Netrc("machine 127.0.0.1 login me password s3cret-pass\n");
  ScriptedServer first(Script().Send(OkAnswer()));
  ScriptedServer second(Script().Send(OkAnswer()));

  ProgramResult result = Run({"--parallel", "2", "http://" + Address(first) + "/a.bin",
                              "http://" + Address(second) + "/b.bin", "--netrc-file", netrc,
                              "--header", "X-Key: s3cret-k"});

  first.Stop();
  second.Stop();
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  for (const ScriptedServer* server : {&first, &second}) {
    ASSERT_EQ(server->Requests().size(), 1u);
    const std::string request = server->Requests()[0];
    EXPECT_TRUE(Holds(request, Basic("me:s3cret-pass"))) << request;
    EXPECT_TRUE(Holds(request, "X-Key: s3cret-k")) << request;
  }
}

// Through an http proxy the credentials go in the request to it, as the
// target's Authorization, beside the proxy's own.
TEST_F(CredentialsTest, ThroughAProxyTheyGoWithTheTargetsRequest) {
  ScriptedServer proxy(Script().Send(OkAnswer()));
  const std::string target = "http://files.example:8080/f.bin";
  const std::string netrc = Netrc("machine files.example login me password s3cret-pass\n");

  ProgramResult result = Run({target, "-p", "http://pu:pp@" + Address(proxy), "--netrc-file", netrc,
                              "--header", "Cookie: id=s3cret-id"});

  proxy.Stop();
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string request = proxy.Requests()[0];
  EXPECT_EQ(request.find("GET " + target + " HTTP/1.1\r\n"), 0u) << request;
  EXPECT_TRUE(Holds(request, Basic("me:s3cret-pass"))) << request;
  EXPECT_TRUE(Holds(request, "Proxy-Authorization: Basic cHU6cHA=")) << request;
  EXPECT_TRUE(Holds(request, "Cookie: id=s3cret-id")) << request;
}

// A 401 or 403 to credentials is final: --retry asks no more, and the line
// after the error page says which kind was refused. Without credentials a
// 401 is the HTTP error it always was.
TEST_F(CredentialsTest, ARefusalOfTheCredentialsIsFinalAndSaysTheirKind) {
  const std::string netrc = Netrc("machine 127.0.0.1 login me password s3cret-pass\n");
  const struct {
    const char* name;
    std::string status;
    std::string user_info;
    std::vector<std::string> options;
    std::string end;
  } cases[] = {
      {"netrc",
       "401 Unauthorized",
       "",
       {"--netrc-file", netrc},
       "The server refused the credentials sent (netrc)\n"},
      {"--header",
       "403 Forbidden",
       "",
       {"--header", "Authorization: Bearer s3cret-token"},
       "The server refused the credentials sent (--header)\n"},
      // The URL's own credentials keep the report they always had.
      {"the URL", "401 Unauthorized", "me:s3cret-url@", {}, ""},
      {"netrc and --header",
       "401 Unauthorized",
       "",
       {"--netrc-file", netrc, "--header", "X-Key: s3cret-k"},
       "The server refused the credentials sent (netrc, --header)\n"},
      {"none", "401 Unauthorized", "", {}, ""},
  };
  for (const auto& c : cases) {
    ScriptedServer server(
        {Script().Send("HTTP/1.1 " + c.status + "\r\nContent-Length: 9\r\n\r\nno entry\n"),
         Script().Send(OkAnswer())});
    std::vector<std::string> arguments = {"http://" + c.user_info + Address(server) + "/f.bin",
                                          "--retry", "3"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    ProgramResult result = Run(arguments);

    server.Stop();
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    EXPECT_TRUE(EndsWith(result.Stdout, "\nHTTP Error: " + c.status + "\nno entry\n" + c.end))
        << c.name << "\n"
        << result.Stdout;
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_FALSE(FileExists(dir_.File("f.bin"))) << c.name;
  }
}

}  // namespace
