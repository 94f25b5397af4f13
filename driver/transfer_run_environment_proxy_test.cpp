// Whole runs of the built binary with the proxy variables in its
// environment, against scripted loopback servers: one that must get the
// request (the proxy, or the target when the run goes direct) and one that
// listens but must see no connection. Each run is compared with the
// run that names the same route on the command line: the bytes on the
// console and those the server got are the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/console_text.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/server_process.h"
#include "testing/temp_dir.h"

namespace {

// A text without a carriage return comes back whole, because find then gives npos and substr takes
// everything. The loop below relies on this when it passes a table's request_line, which has no
// line end.
std::string FirstLine(const std::string& request) { return request.substr(0, request.find('\r')); }

std::vector<std::string> Filled(std::vector<std::string> words, const std::string& used,
                                const std::string& unused) {
  for (std::string& word : words) {
    // The opening brace is part of the pattern, so "{used}" does not match inside "{unused}" and
    // the two replacements can stand in either order.
    ReplaceAll(word, "{used}", used);
    ReplaceAll(word, "{unused}", unused);
  }
  return words;
}

TEST(EnvironmentProxyTest, TheRunIsTheRunOfTheRouteItNames) {
  // {used} marks the server that must be reached: the proxy in proxied cases, the target itself in
  // direct ones. Host names such as files.test occur only in proxied cases, where the request goes
  // to the proxy's loopback address.
  const struct {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    std::vector<std::string> same_as;  // the arguments of the same run without the variables
    // This tells the route: a full URL after GET means an http proxy, a bare path a direct
    // request, and CONNECT a tunnel for https.
    const char* request_line;
  } cases[] = {
      {"http_proxy",
       {"http_proxy=http://{used}"},
       {"http://files.test/f"},
       {"http://files.test/f", "-p", "http://{used}"},
       "GET http://files.test/f HTTP/1.1"},
      {"http_proxy without a scheme",
       {"http_proxy={used}"},
       {"http://files.test/f"},
       {"http://files.test/f", "-p", "{used}"},
       "GET http://files.test/f HTTP/1.1"},
      {"https_proxy",
       {"https_proxy=http://{used}", "http_proxy=http://{unused}"},
       {"https://files.test/f"},
       {"https://files.test/f", "-p", "http://{used}"},
       "CONNECT files.test:443 HTTP/1.1"},
      {"HTTPS_PROXY",
       {"HTTPS_PROXY=http://{used}"},
       {"https://files.test:8443/f"},
       {"https://files.test:8443/f", "-p", "http://{used}"},
       "CONNECT files.test:8443 HTTP/1.1"},
      {"HTTP_PROXY is ignored",
       {"HTTP_PROXY=http://{unused}"},
       {"http://{used}/f"},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
      {"https_proxy is not for http",
       {"https_proxy=http://{unused}"},
       {"http://{used}/f"},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
      {"no_proxy names the address",
       {"http_proxy=http://{unused}", "no_proxy=127.0.0.1"},
       {"http://{used}/f"},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
      {"NO_PROXY in a list",
       {"http_proxy=http://{unused}", "NO_PROXY=example.com, 127.0.0.1"},
       {"http://{used}/f"},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
      {"no_proxy names a block of addresses",
       {"http_proxy=http://{unused}", "no_proxy=127.0.0.0/8"},
       {"http://{used}/f"},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
      {"no_proxy names the address and port",
       {"http_proxy=http://{unused}", "no_proxy=example.com, {used}"},
       {"http://{used}/f"},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
      {"http_proxy with white space around",
       {"http_proxy= http://{used} "},
       {"http://files.test/f"},
       {"http://files.test/f", "-p", "http://{used}"},
       "GET http://files.test/f HTTP/1.1"},
      {"no_proxy for all",
       {"http_proxy=http://{unused}", "no_proxy=*"},
       {"http://{used}/f"},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
      {"no_proxy for a subdomain",
       {"http_proxy=http://{used}", "no_proxy=.test"},
       {"http://test.example/f"},
       {"http://test.example/f", "-p", "http://{used}"},
       "GET http://test.example/f HTTP/1.1"},
      {"-p wins",
       {"http_proxy=http://{unused}"},
       {"http://files.test/f", "-p", "http://{used}"},
       {"http://files.test/f", "-p", "http://{used}"},
       "GET http://files.test/f HTTP/1.1"},
      {"an empty -p goes direct",
       {"http_proxy=http://{unused}"},
       {"http://{used}/f", "-p", ""},
       {"http://{used}/f"},
       "GET /f HTTP/1.1"},
  };
  for (const auto& c : cases) {
    // A CONNECT is refused with 403, so the run ends at the proxy and the script needs no TLS
    // server behind it.
    const std::string answer = FirstLine(c.request_line).compare(0, 8, "CONNECT ") == 0
                                   ? HttpAnswer({"HTTP/1.1 403 Forbidden", "Content-Length: 0"})
                                   : HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello");
    // One script for each of the two runs. Sharing the server gives both the same port, so their
    // console text and requests can be compared unedited.
    ScriptedServer used({Script().Send(answer), Script().Send(answer)});
    ScriptedServer unused(Script().Send(answer));
    const std::string used_authority = "127.0.0.1:" + std::to_string(used.Port());
    const std::string unused_authority = "127.0.0.1:" + std::to_string(unused.Port());
    // Separate folders keep a file saved by the first run from affecting the second.
    TempDir with_variables;
    TempDir without;
    ProgramResult run = RunTuglineWithEnvironment(
        Filled(c.arguments, used_authority, unused_authority), with_variables.Path(),
        Filled(c.environment, used_authority, unused_authority));
    // This run comes second, so its request is requests[1] below.
    ProgramResult same =
        RunTuglineBinary(Filled(c.same_as, used_authority, unused_authority), without.Path());
    used.Stop();
    unused.Stop();
    EXPECT_EQ(WithoutRates(run.Stdout), WithoutRates(same.Stdout)) << c.name;
    EXPECT_EQ(run.ExitStatus, same.ExitStatus) << c.name;
    std::vector<std::string> requests = used.Requests();
    // The lines below index both entries, so a wrong count must end the test here; the cases after
    // it are then not run.
    ASSERT_EQ(requests.size(), 2u) << c.name << "\n" << run.Stdout;
    // Comparing the runs with each other would not notice both taking the same wrong route; the
    // fixed line does.
    EXPECT_EQ(FirstLine(requests[0]), c.request_line) << c.name;
    EXPECT_EQ(requests[0], requests[1]) << c.name;
    EXPECT_TRUE(unused.Requests().empty()) << c.name;
  }
}

}  // namespace
