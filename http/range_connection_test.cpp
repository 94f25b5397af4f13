/*
 * Runs RangeConnection against scripted servers on the loopback address and checks both the result
 * it reports and the requests the servers received. The tests cover a single Fetch under many
 * answers, a connect that fails, and a Walk over a typed URL and its redirect target. Where a
 * server runs, its port is put into the URL, and its requests are read only after the connection
 * is closed and the server stopped.
 */
#include "http/range_connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/socket_codes.h"
#include "testing/recorded_console.h"
#include "testing/scripted_server.h"

namespace {

// The bytes 1000..1999 of a version of 4096 bytes tagged "v1".
FileOrigin Version() {
  FileOrigin version;
  // The quotes belong to the tag: the If-Range line checked below carries them too.
  version.ETag = "\"v1\"";
  version.Length = 4096;
  return version;
}

TEST(RangeConnectionTest, AnAnswerProvesItsRangeOrSaysWhyNot) {
  // The variants below replace a line by its index, so this order matters: 1 is the ETag, 2 the
  // Content-Range, 3 the Content-Length. Each variant changes one line only, so a case that
  // wrongly proves its range points at the one check that let it through.
  const std::vector<std::string> proving = {"HTTP/1.1 206 Partial Content", "ETag: \"v1\"",
                                            "Content-Range: bytes 1000-1999/4096",
                                            "Content-Length: 1000"};
  std::vector<std::string> other_tag = proving;
  other_tag[1] = "ETag: \"v2\"";
  std::vector<std::string> other_length = proving;
  // One byte short of the 1000 that 1000..1999 holds, while Content-Range still claims them all.
  other_length[3] = "Content-Length: 999";
  std::vector<std::string> other_total = proving;
  // The tag and the range still fit; only the total differs from the 4096 of Version().
  other_total[2] = "Content-Range: bytes 1000-1999/5000";
  const struct {
    const char* name;
    Script answer;
    int code;
  } cases[] = {
      {"proves", Script().Send(HttpAnswer(proving)).HoldOpen(), 0},
      {"another tag", Script().Send(HttpAnswer(other_tag)), RangeConnection::kNotProven},
      {"another length", Script().Send(HttpAnswer(other_length)), RangeConnection::kNotProven},
      {"another total", Script().Send(HttpAnswer(other_total)), RangeConnection::kNotProven},
      {"the whole file", Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 4096"})),
       RangeConnection::kNotProven},
      {"busy", Script().Send(HttpAnswer({"HTTP/1.1 503 Service Unavailable"})),
       RangeConnection::kBusy},
      {"too many requests", Script().Send(HttpAnswer({"HTTP/1.1 429 Too Many Requests"})),
       RangeConnection::kBusy},
      {"closed before an answer", Script(), kPeerClosed},
      {"reset before an answer", Script().Reset(), kConnectionReset},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.answer);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/f";
    const Route route(url.c_str(), "");
    // The run's opener, which writes on its console; a range connection
    // says nothing.
    RecordedConsole console;
    // The limit of 5 is the value that the three time checks below expect to find on the socket.
    RangeConnection connection(ConnectionOpener({5, &console}));

    // The object is new and keeps no connection, so Fetch goes straight to Open. That is why
    // Opened is true in each case, also where no answer came.
    const RangeAnswer answer = connection.Fetch(route, Version(), 1000, 1999);
    EXPECT_EQ("", console.Take()) << c.name;

    EXPECT_EQ(c.code, answer.Code) << c.name;
    EXPECT_TRUE(answer.Opened) << c.name;
    // The run's time limits, as its first connection has them.
    EXPECT_EQ(5, connection.Socket().Timeout) << c.name;
    EXPECT_EQ(5, connection.Socket().ConnectTimeout) << c.name;
    EXPECT_EQ(5, connection.Socket().WholeLimit) << c.name;
    // Holds for the reset and the early close as well, because Ask notes the range before it
    // sends.
    EXPECT_EQ(1999, connection.AskedLast()) << c.name;
    // Close lets go of the URL that Socket() reads, so the socket checks have to come before it.
    connection.Close();
    server.Stop();
    // An ASSERT, since the next line takes the first element. Exactly one request also shows that
    // a failure on a new connection is not tried again.
    ASSERT_EQ(1u, server.Requests().size()) << c.name;
    const std::string request = server.Requests()[0];
    // The line breaks on both sides make this match a whole header line: "bytes=1000-19990" would
    // not pass.
    EXPECT_NE(std::string::npos, request.find("\r\nRange: bytes=1000-1999\r\n")) << c.name;
    EXPECT_NE(std::string::npos, request.find("\r\nIf-Range: \"v1\"\r\n")) << c.name;
  }
}

// A port that refuses: the connect's code, and a new connection was tried.
TEST(RangeConnectionTest, AConnectionThatCannotBeMadeSaysSo) {
  RangeConnection connection(ConnectionOpener({5, nullptr}));
  // Port 0 can't be connected to, so this test needs neither a server nor a port known to be free.
  const RangeAnswer answer =
      connection.Fetch(Route("http://127.0.0.1:0/f", ""), Version(), 1000, 1999);
  EXPECT_EQ(kPortOutOfRange, answer.Code);
  EXPECT_TRUE(answer.Opened);
}

// A walk from the URL typed follows its redirects, each hop on a connection
// of its own, and the target at its end is where later ranges go when its
// answer proves the range. The credentials beyond the URL go only to the
// typed origin, as on the run's own walk.
TEST(RangeConnectionTest, AWalkFollowsTheRedirectsFromTheUrlTyped) {
  const std::string proving =
      HttpAnswer({"HTTP/1.1 206 Partial Content", "ETag: \"v1\"",
                  "Content-Range: bytes 1000-1999/4096", "Content-Length: 1000"});
  // The status has to survive beside kNotProven, since RefusesExpiredLink tells an expired link by
  // it.
  const std::string refusing = HttpAnswer({"HTTP/1.1 403 Forbidden", "Content-Length: 0"});
  const struct {
    const char* name;
    bool redirected;
    std::string target_answer;  // of the redirect's target; unused without a redirect
    int code;
    const char* status;
  } cases[] = {
      {"to a target that proves", true, proving, 0, "206"},
      {"to a target that refuses", true, refusing, RangeConnection::kNotProven, "403"},
      {"no redirect: the URL typed proves", false, "", 0, "206"},
  };
  for (const auto& c : cases) {
    // Started before the typed server, whose Location has to name this one's port.
    ScriptedServer target(Script().Send(c.target_answer).HoldOpen());
    const std::string target_url =
        "http://127.0.0.1:" + std::to_string(target.Port()) + "/signed?sig=1";
    // The redirect carries a body that Walk leaves unread; on a shared connection those bytes
    // would stand before the next answer.
    ScriptedServer typed(Script().Send(
        c.redirected ? HttpAnswer({"HTTP/1.1 302 Found", "Location: " + target_url}, "moved")
                     : proving));
    const std::string typed_url = "http://127.0.0.1:" + std::to_string(typed.Port()) + "/f";
    Credentials credentials;
    // Both servers have the same host and differ only in port, which is enough to make the target
    // another origin: the header must reach the first and not the second.
    credentials.Headers.push_back({"X-Token", "secret"});
    const WalkRoutes routes(typed_url.c_str(), std::nullopt, credentials);
    RangeConnection connection(ConnectionOpener({5, nullptr}));

    const RangeWalk walk = connection.Walk(routes, Version(), 1000, 1999);

    EXPECT_EQ(c.code, walk.Answer.Code) << c.name;
    EXPECT_STREQ(c.status, walk.Answer.Status.Text()) << c.name;
    EXPECT_TRUE(walk.Answer.Opened) << c.name;
    const std::string reached = c.redirected ? target_url : typed_url;
    // Walk sets Reached only with code 0, so the 403 case has no route to compare.
    ASSERT_EQ(c.code == 0, walk.Reached.has_value()) << c.name;
    if (walk.Reached) {
      EXPECT_STREQ(reached.c_str(), UrlTextWithoutUserInfo(walk.Reached->Target()).Text())
          << c.name;
      EXPECT_EQ(c.redirected, walk.Redirected) << c.name;
    }
    connection.Close();
    typed.Stop();
    target.Stop();
    ASSERT_EQ(1u, typed.Requests().size()) << c.name;
    EXPECT_NE(std::string::npos, typed.Requests()[0].find("\r\nX-Token: secret\r\n")) << c.name;
    EXPECT_NE(std::string::npos, typed.Requests()[0].find("\r\nRange: bytes=1000-1999\r\n"))
        << c.name;
    ASSERT_EQ(c.redirected ? 1u : 0u, target.Requests().size()) << c.name;
    if (c.redirected) {
      EXPECT_EQ(std::string::npos, target.Requests()[0].find("X-Token")) << c.name;
      // Position 0 means that the request begins with this line, so the query of the signed link
      // arrived whole.
      EXPECT_EQ(0u, target.Requests()[0].find("GET /signed?sig=1 HTTP/1.1\r\n")) << c.name;
    }
  }
}

}  // namespace
