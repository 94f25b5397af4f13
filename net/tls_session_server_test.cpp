// TLS inside TLS under NetTcpSocket: the outer session with an https proxy
// in the test process (a scripted TLS server that relays to nginx), the
// inner one with nginx through it. Built only with TLS; without nginx or the
// openssl command the tests are skipped, under CI they fail.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "net/net_tcp_socket.h"
#include "net/socket_codes.h"
#include "net/tls_session.h"
#include "testing/compare.h"
#include "testing/sigpipe_disposition.h"
#include "testing/tls_nginx_fixture.h"
#include "testing/tls_script_server.h"

namespace {

constexpr int32_t kClientSeconds = 20;

class TlsInsideTlsTest : public TlsNginxTest {
 protected:
  // A socket with TLS to an https proxy that relays to nginx's TLS port,
  // and TLS inside that with nginx.
  void StartBoth(NetTcpSocket& socket, const TlsScriptServer& proxy) {
    socket.Timeout = kClientSeconds;
    ASSERT_EQ(socket.Connect("127.0.0.1", proxy.Port()), 0);
    ASSERT_EQ(socket.StartTls("127.0.0.1"), 0) << socket.TlsErrorText().Text();
    ASSERT_EQ(socket.StartTls("localhost"), 0) << socket.TlsErrorText().Text();
  }

  TlsScriptServer Proxy() {
    const int nginx = server_.TlsPort(CertificateKind::kLoopback);
    return TlsScriptServer(server_.Certificates().CertificateFile(CertificateKind::kLoopback),
                           server_.Certificates().KeyFile(CertificateKind::kLoopback),
                           [nginx](TlsScriptConnection& connection) { connection.Relay(nginx); });
  }

  // The proxy writes through OpenSSL's socket BIO, with write(), and may
  // still be writing when the client has left.
  SigpipeDisposition sigpipe_{SIG_IGN};
};

TEST_F(TlsInsideTlsTest, CarriesTheInnerSessionsBytesAndEnd) {
  const std::string source = server_.Serve("/inner", 300000);
  TlsScriptServer proxy = Proxy();
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  StartBoth(socket, proxy);
  EXPECT_TRUE(socket.TlsStarted());

  ASSERT_EQ(
      socket.SendString("GET /inner HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"), 0);
  Estring line;
  ASSERT_GT(socket.ReadLine(line), 0);
  EXPECT_STREQ(line.Text(), "HTTP/1.1 200 OK");
  while (socket.ReadLine(line) > 0) {
  }
  std::string body;
  char block[16384];
  int32_t received = 0;
  int code = 0;
  while ((code = socket.Recv(block, sizeof block, received)) == 0) body.append(block, received);

  EXPECT_EQ(code, kPeerClosed);
  EXPECT_TRUE(SameBytes(source, body));
  EXPECT_FALSE(socket.TlsStreamCut()) << "nginx ends with a close_notify";
  EXPECT_FALSE(socket.HandleCarriesPlainStream());
}

// Two sessions are as deep as a connection goes: an https proxy in front of
// an https proxy is not a route the program takes.
TEST_F(TlsInsideTlsTest, AThirdStartFailsAndClosesTheConnection) {
  TlsScriptServer proxy = Proxy();
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  StartBoth(socket, proxy);

  EXPECT_EQ(socket.StartTls("localhost"), kTlsError);
  EXPECT_STREQ(socket.TlsErrorText().Text(),
               "TLS was already started inside TLS on this connection");
  EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket);
  EXPECT_FALSE(socket.TlsStarted());
}

}  // namespace
