#include "http/range_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket_codes.h"
#include "testing/recorded_console.h"
#include "testing/scripted_server.h"

namespace {

// The bytes 1000..1999 of a version of 4096 bytes tagged "v1".
FileOrigin Version() {
  FileOrigin version;
  version.ETag = "\"v1\"";
  version.Length = 4096;
  return version;
}

TEST(RangeConnectionTest, AnAnswerProvesItsRangeOrSaysWhyNot) {
  const std::vector<std::string> proving = {"HTTP/1.1 206 Partial Content", "ETag: \"v1\"",
                                            "Content-Range: bytes 1000-1999/4096",
                                            "Content-Length: 1000"};
  std::vector<std::string> other_tag = proving;
  other_tag[1] = "ETag: \"v2\"";
  std::vector<std::string> other_length = proving;
  other_length[3] = "Content-Length: 999";
  std::vector<std::string> other_total = proving;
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
    RangeConnection connection(ConnectionOpener({5, &console}));

    const RangeAnswer answer = connection.Fetch(route, Version(), 1000, 1999);
    EXPECT_EQ("", console.Take()) << c.name;

    EXPECT_EQ(c.code, answer.Code) << c.name;
    EXPECT_TRUE(answer.Opened) << c.name;
    // The run's time limits, as its first connection has them.
    EXPECT_EQ(5, connection.Socket().Timeout) << c.name;
    EXPECT_EQ(5, connection.Socket().ConnectTimeout) << c.name;
    EXPECT_EQ(5, connection.Socket().WholeLimit) << c.name;
    EXPECT_EQ(1999, connection.AskedLast()) << c.name;
    connection.Close();
    server.Stop();
    ASSERT_EQ(1u, server.Requests().size()) << c.name;
    const std::string request = server.Requests()[0];
    EXPECT_NE(std::string::npos, request.find("\r\nRange: bytes=1000-1999\r\n")) << c.name;
    EXPECT_NE(std::string::npos, request.find("\r\nIf-Range: \"v1\"\r\n")) << c.name;
  }
}

// A port that refuses: the connect's code, and a new connection was tried.
TEST(RangeConnectionTest, AConnectionThatCannotBeMadeSaysSo) {
  RangeConnection connection(ConnectionOpener({5, nullptr}));
  const RangeAnswer answer =
      connection.Fetch(Route("http://127.0.0.1:0/f", ""), Version(), 1000, 1999);
  EXPECT_EQ(kPortOutOfRange, answer.Code);
  EXPECT_TRUE(answer.Opened);
}

}  // namespace
