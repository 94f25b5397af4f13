#include "http/url_connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/tls_session.h"
#include "testing/loopback_port.h"
#include "testing/recorded_console.h"
#include "testing/tls_nginx.h"
#include "testing/tls_nginx_fixture.h"

namespace {

// Whether a connection waits in the backlog of a listening descriptor.
bool ConnectionWaits(int listening) {
  pollfd watched = {listening, POLLIN, 0};
  return poll(&watched, 1, 0) == 1;
}

// Opens url for a request to itself, as the run's first connection opens.
int OpenItself(URL& url, Console& console) {
  return ConnectionOpener({0, &console}).Open(url, url);
}

// A listening port takes the connect in its backlog without an accept; a
// port that is only bound refuses it.
std::string UrlText(const LoopbackPort& port, const std::string& scheme = "http") {
  return scheme + "://127.0.0.1:" + std::to_string(port.Port()) + "/";
}

// A URL can be made, with its parts and its socket, long before it connects:
// nothing reaches the host until Open.
TEST(UrlOpenTest, ConnectsOnlyWhenOpened) {
  LoopbackPort server(LoopbackPort::kListening);
  URL url(UrlText(server).c_str());
  EXPECT_EQ(url.Socket().LastError, 0);
  EXPECT_STREQ(url.HostName.Text(), "127.0.0.1");
  EXPECT_EQ(url.PortNumber, server.Port());
  EXPECT_STREQ(url.Socket().Host.Text(), "");
  EXPECT_EQ(url.Socket().Port, 0);
  EXPECT_FALSE(ConnectionWaits(server.Descriptor()));
  RecordedConsole console;
  ASSERT_EQ(OpenItself(url, console), 0);
  EXPECT_TRUE(ConnectionWaits(server.Descriptor()));
}

// A URL made from a ParsedUrl has its parts.
TEST(UrlOpenTest, KeepsThePartsOfTheUrl) {
  const ParsedUrl parts("https://user:pw@srv:8443/x");
  URL url(parts);
  EXPECT_STREQ(url.ToString().Text(), "https://user:pw@srv:8443/x");
  EXPECT_STREQ(MaskedUrlText(url).Text(), "https://user:****@srv:8443/x");
  EXPECT_TRUE(url.IsHttps());
}

TEST(UrlOpenTest, ConnectsToAListeningHost) {
  LoopbackPort server(LoopbackPort::kListening);
  URL url(UrlText(server).c_str());
  RecordedConsole console;
  int result = OpenItself(url, console);
  std::string printed = console.Take();
  EXPECT_EQ(printed, "Opening connection...open\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(url.Socket().LastError, 0);
  EXPECT_STREQ(url.Socket().Host.Text(), "127.0.0.1");
}

TEST(UrlOpenTest, EndsTheLineWhenTheConnectionIsRefused) {
  LoopbackPort closed_port(LoopbackPort::kRefusing);
  URL url(UrlText(closed_port).c_str());
  RecordedConsole console;
  int result = OpenItself(url, console);
  std::string printed = console.Take();
  EXPECT_EQ(printed, "Opening connection...\n");
  // The refusal closes the socket, so the error report's own sends fail with
  // "no socket"; the code returned is still the refusal's, which tells
  // whether another attempt may fare better.
  EXPECT_EQ(result, kConnectionRefused);
  EXPECT_EQ(url.Socket().LastError, kNotASocket);
  EXPECT_EQ(url.Socket().Handle, NetTcpSocket::kNoSocket);
  // The refusal itself stays known, for the line that names it.
  EXPECT_EQ(url.FailureCode(), kConnectionRefused);
}

// A port outside 1 to 65535 fails as a refused connect does, and nothing
// is connected to: neither the port it would wrap onto (the listener's,
// plus 65536) nor, for a tunnel to such a port, the proxy. An https target
// reached through a tunnel connects to the proxy's own port.
TEST(UrlOpenTest, APortOutsideTheRangeIsNeverConnectedTo) {
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string wrapped = std::to_string(listener.Port() + 65536);
  const std::string below = std::to_string(listener.Port() - 65536);
  const std::string own = std::to_string(listener.Port());
  const struct {
    std::string server;
    std::string tunnel_target;  // empty: no tunnel
    int result;
  } cases[] = {
      {"http://127.0.0.1:" + wrapped + "/", "", kPortOutOfRange},
      {"http://127.0.0.1:0/", "", kPortOutOfRange},
      {"https://127.0.0.1:" + wrapped + "/", "", kPortOutOfRange},
      {"http://127.0.0.1:" + own + "/", "https://127.0.0.1:" + wrapped + "/", kPortOutOfRange},
      {"http://127.0.0.1:" + own + "/", "https://127.0.0.1:0/", kPortOutOfRange},
      {"http://127.0.0.1:" + own + "/", "https://127.0.0.1:" + below + "/", kPortOutOfRange},
      {"http://127.0.0.1:" + own + "/", "https://127.0.0.1:65535/", 0},
  };
  for (const auto& c : cases) {
    const std::string name = c.server + " " + c.tunnel_target;
    URL url(c.server.c_str());
    // Should a connection wrap onto the listener, no handshake answer keeps it.
    url.Socket().Timeout = NetTcpSocket::kDoNotWait;
    RecordedConsole console;
    const int result =
        c.tunnel_target.empty()
            ? OpenItself(url, console)
            : ConnectionOpener({0, &console}).Open(url, ParsedUrl(c.tunnel_target.c_str()));
    const std::string printed = console.Take();
    EXPECT_EQ(result, c.result) << name;
    EXPECT_EQ(ConnectionWaits(listener.Descriptor()), c.result == 0) << name;
    if (c.result == 0) {
      EXPECT_EQ(printed, "Opening connection...open\n") << name;
      const int accepted = accept(listener.Descriptor(), nullptr, nullptr);
      EXPECT_GE(accepted, 0) << name;
      close(accepted);
      continue;
    }
    EXPECT_EQ(printed, "Opening connection...\n") << name;
    EXPECT_EQ(url.FailureCode(), kPortOutOfRange) << name;
    EXPECT_EQ(url.Socket().Handle, NetTcpSocket::kNoSocket) << name;
    EXPECT_FALSE(url.Socket().TlsStarted()) << name;
  }
}

// An https URL without a port takes 443 when it is parsed, and Open
// connects to the port the URL holds. The connection goes to a listener of
// the test's in place of 443, so no server of the machine is reached; it
// waits for no handshake answer.
TEST(UrlOpenTest, HttpsConnectsToPort443ByDefault) {
  URL url("https://127.0.0.1/");
  EXPECT_EQ(url.PortNumber, 443);
  LoopbackPort stand_in(LoopbackPort::kListening);
  ASSERT_GT(stand_in.Port(), 0);
  url.PortNumber = stand_in.Port();
  url.Socket().Timeout = NetTcpSocket::kDoNotWait;
  RecordedConsole console;
  OpenItself(url, console);
  EXPECT_EQ(console.Take(), "Opening connection...\n");
  EXPECT_EQ(url.Socket().Port, stand_in.Port());
  EXPECT_STREQ(url.Socket().Host.Text(), "127.0.0.1");
}

TEST(UrlOpenTest, HttpsWithoutTlsBuiltInFailsAfterTheConnection) {
  if (kTlsBuiltIn) GTEST_SKIP() << "this build has TLS";
  LoopbackPort server(LoopbackPort::kListening);
  ASSERT_GT(server.Port(), 0);
  URL url(UrlText(server, "https").c_str());
  RecordedConsole console;
  int result = OpenItself(url, console);
  EXPECT_EQ(console.Take(), "Opening connection...\n");
  EXPECT_EQ(result, kTlsError);
  EXPECT_STREQ(url.Socket().TlsErrorText().Text(), "https support was not built in");
}

// Follows a connection as a further connection of a download in segments
// does, shut or not before it was connected.
class RecordingWatch : public OpenWatch {
 public:
  explicit RecordingWatch(bool shut) : shut_(shut) {}
  void HandleChanged(int handle) override {
    if (handle >= 0) ++handles_told_;
  }
  bool WasShut() override { return shut_; }
  int HandlesTold() const { return handles_told_; }

 private:
  const bool shut_;
  int handles_told_ = 0;
};

// A connection shut while it connected goes no further: no TLS byte leaves
// it. One that was not shut starts its handshake. The watch hears the
// socket's descriptor either way.
TEST(UrlOpenTest, AWatchedConnectionShutWhileConnectingStartsNoTls) {
  if (!kTlsBuiltIn) GTEST_SKIP() << "this build has no TLS";
  for (const bool shut : {true, false}) {
    LoopbackPort server(LoopbackPort::kListening);
    // Declared before the URL, whose socket tells it its last descriptor.
    RecordingWatch watch(shut);
    URL url(UrlText(server, "https").c_str());
    // No handshake answer is waited for.
    url.Socket().Timeout = NetTcpSocket::kDoNotWait;
    RecordedConsole console;
    const int result = ConnectionOpener({0, &console}).Quiet().Open(url, url, watch);
    EXPECT_EQ("", console.Take()) << shut;
    EXPECT_GE(watch.HandlesTold(), 1) << shut;
    const int accepted = accept(server.Descriptor(), nullptr, nullptr);
    ASSERT_GE(accepted, 0) << shut;
    char byte;
    const bool sent = recv(accepted, &byte, 1, MSG_DONTWAIT) == 1;
    close(accepted);
    if (shut) {
      EXPECT_EQ(ConnectionOpener::kShut, result);
      EXPECT_FALSE(sent) << "a TLS byte left the shut connection";
    } else {
      EXPECT_NE(0, result);
      EXPECT_TRUE(sent) << "the handshake began";
    }
  }
}

// Open against a private nginx with TLS: "open" only after the handshake,
// a refused certificate ends the line and leaves its reason.
class UrlOpenTlsTest : public TlsNginxTest {};

TEST_F(UrlOpenTlsTest, OpensOnlyWhenTheHandshakeSucceeds) {
  struct OpenCase {
    const char* scheme_and_host;
    CertificateKind kind;
    const char* printed;
    int result;
    const char* reason;
  };
  const OpenCase kOpenCases[] = {
      {"https://localhost", CertificateKind::kLoopback, "Opening connection...open\n", 0, ""},
      {"HTTPS://127.0.0.1", CertificateKind::kLoopback, "Opening connection...open\n", 0, ""},
      {"https://localhost", CertificateKind::kOtherName, "Opening connection...\n", kTlsError,
       "hostname mismatch"},
      {"https://127.0.0.1", CertificateKind::kUntrusted, "Opening connection...\n", kTlsError,
       "unable to get local issuer certificate"},
      {"https://localhost", CertificateKind::kExpired, "Opening connection...\n", kTlsError,
       "certificate has expired"},
  };
  server_.Serve("/hello", 5);
  for (const OpenCase& c : kOpenCases) {
    std::string text =
        std::string(c.scheme_and_host) + ":" + std::to_string(server_.TlsPort(c.kind)) + "/hello";
    URL url(text.c_str());
    RecordedConsole console;
    int result = OpenItself(url, console);
    std::string printed = console.Take();

    EXPECT_EQ(printed, c.printed) << text;
    EXPECT_EQ(result, c.result) << text;
    EXPECT_EQ(url.Socket().LastError, c.result) << text;
    EXPECT_STREQ(url.Socket().TlsErrorText().Text(), c.reason) << text;
    EXPECT_EQ(url.Socket().TlsStarted(), c.result == 0) << text;
    if (c.result != 0) continue;
    std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(url.Socket().SendString(request.c_str()), 0) << text;
    Estring status;
    EXPECT_GT(url.Socket().ReadLine(status), 0) << text;
    EXPECT_STREQ(status.Text(), "HTTP/1.1 200 OK") << text;
  }
}

TEST_F(UrlOpenTlsTest, HttpsToAPlainServerFailsTheHandshake) {
  URL url(("https://127.0.0.1:" + std::to_string(server_.PlainPort()) + "/").c_str());
  RecordedConsole console;
  int result = OpenItself(url, console);
  EXPECT_EQ(console.Take(), "Opening connection...\n");
  EXPECT_EQ(result, kTlsError);
  EXPECT_STREQ(url.Socket().TlsErrorText().Text(), "wrong version number");
  EXPECT_EQ(url.Socket().Handle, NetTcpSocket::kNoSocket);
}

}  // namespace
