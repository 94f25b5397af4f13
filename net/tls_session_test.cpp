// TLS under NetTcpSocket: against a private nginx with test certificates,
// through a tunnelling proxy, and against loopback peers that break the
// handshake. Without nginx or the openssl command these tests are skipped,
// under CI they fail.
#include "net/tls_session.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "net/descriptor_carrier.h"
#include "net/net_tcp_socket.h"
#include "net/socket_codes.h"
#include "testing/compare.h"
#include "testing/connect_proxy.h"
#include "testing/loopback_peer.h"
#include "testing/sigpipe_disposition.h"
#include "testing/tls_nginx.h"
#include "testing/tls_nginx_fixture.h"

namespace {

constexpr int32_t kClientSeconds = 20;
constexpr int32_t kBlockSize = 16384;

struct Response {
  std::string status_line;
  std::string body;
  int end_code = 0;
};

// The status line, the headers up to the empty line, then the body block by
// block until the stream ends or fails.
Response ReadResponse(NetTcpSocket& socket) {
  Response response;
  Estring line;
  if (socket.ReadLine(line) < 0) return response;
  response.status_line = line.Text();
  while (socket.ReadLine(line) > 0) {
  }
  char block[kBlockSize];
  int32_t received = 0;
  while ((response.end_code = socket.Recv(block, kBlockSize, received)) == 0) {
    response.body.append(block, static_cast<size_t>(received));
  }
  return response;
}

std::string GetRequest(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

// Which BIO carries a session on a descriptor follows the process's SIGPIPE
// disposition: OpenSSL's socket BIO where the signal is ignored (as the
// program does), the session's own send(MSG_NOSIGNAL) transport otherwise.
// Every test of a session runs over both.
enum class Transport { kOwnBio, kSocketBio };

std::string TransportName(const testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kSocketBio ? "SocketBio" : "OwnBio";
}

// The disposition that makes a session take the transport asked for.
void (*HandlerFor(Transport transport))(int) {
  return transport == Transport::kSocketBio ? SIG_IGN : SIG_DFL;
}

void ExpectCarriedAsAsked(const TlsSession& session, Transport transport) {
  EXPECT_EQ(session.CarriedBySocketLayer(), transport == Transport::kSocketBio);
}

class TlsSocketTest : public TlsNginxTest, public testing::WithParamInterface<Transport> {
 protected:
  SigpipeDisposition sigpipe_{HandlerFor(GetParam())};

  // A socket connected to port on 127.0.0.1 under the name host.
  void Connect(NetTcpSocket& socket, const std::string& host, int port) {
    socket.Timeout = kClientSeconds;
    ASSERT_EQ(socket.Connect(host.c_str(), port), 0) << host;
  }
};

TEST_P(TlsSocketTest, DownloadsByteIdenticalByNameAndByAddress) {
  struct Case {
    const char* host;
    size_t size;
  };
  const Case cases[] = {{"127.0.0.1", 0},     {"localhost", 1},       {"127.0.0.1", 16384},
                        {"localhost", 16385}, {"127.0.0.1", 3 << 20}, {"localhost", (3 << 20) + 5}};
  for (const Case& c : cases) {
    std::string tag = std::string(c.host) + " " + std::to_string(c.size);
    std::string path = "/file-" + std::to_string(c.size);
    std::string source = server_.Serve(path, c.size);
    NetTcpSocket socket(NetTcpSocket::kCreateSocket);
    Connect(socket, c.host, server_.TlsPort(CertificateKind::kLoopback));

    EXPECT_EQ(socket.StartTls(c.host), 0) << tag << ": " << socket.TlsErrorText().Text();
    EXPECT_EQ(socket.LastError, 0) << tag;
    EXPECT_TRUE(socket.TlsStarted()) << tag;
    ASSERT_EQ(socket.SendString(GetRequest(path, c.host).c_str()), 0) << tag;
    Response response = ReadResponse(socket);

    EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK") << tag;
    EXPECT_TRUE(SameBytes(source, response.body)) << tag;
    EXPECT_EQ(response.end_code, kPeerClosed) << tag;
    EXPECT_EQ(socket.LastError, kPeerClosed) << tag;
    EXPECT_STREQ(socket.TlsErrorText().Text(), "") << tag;
  }
}

TEST_P(TlsSocketTest, AReceiveTimesOutAndTheSessionGoesOn) {
  std::string source = server_.Serve("/after-wait", 5000);
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  Connect(socket, "127.0.0.1", server_.TlsPort(CertificateKind::kLoopback));
  ASSERT_EQ(socket.StartTls("127.0.0.1"), 0) << socket.TlsErrorText().Text();

  // No request was sent, so nothing comes: there is nothing to wait for.
  socket.Timeout = NetTcpSocket::kDoNotWait;
  char byte = 0;
  int32_t received = 0;
  EXPECT_EQ(socket.Recv(&byte, 1, received), kTimedOut);
  EXPECT_EQ(socket.LastError, kTimedOut);
  EXPECT_EQ(received, 0);

  socket.Timeout = kClientSeconds;
  ASSERT_EQ(socket.SendString(GetRequest("/after-wait", "127.0.0.1").c_str()), 0);
  Response response = ReadResponse(socket);
  EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(SameBytes(source, response.body));
}

TEST_P(TlsSocketTest, RefusesCertificatesWithTheirReason) {
  struct Case {
    const char* name;
    CertificateKind kind;
    const char* tls_host;
    const char* reason;
  };
  const Case cases[] = {
      {"other name, by name", CertificateKind::kOtherName, "localhost", "hostname mismatch"},
      {"other name, by address", CertificateKind::kOtherName, "127.0.0.1", "IP address mismatch"},
      {"right name, other address", CertificateKind::kLoopback, "127.0.0.2", "IP address mismatch"},
      {"untrusted CA", CertificateKind::kUntrusted, "localhost",
       "unable to get local issuer certificate"},
      {"expired", CertificateKind::kExpired, "localhost", "certificate has expired"},
      {"common name only", CertificateKind::kCommonNameOnly, "localhost", "hostname mismatch"},
      {"no host", CertificateKind::kLoopback, "", "no host name to check the certificate against"},
  };
  for (const Case& c : cases) {
    NetTcpSocket socket(NetTcpSocket::kCreateSocket);
    Connect(socket, "127.0.0.1", server_.TlsPort(c.kind));

    EXPECT_EQ(socket.StartTls(c.tls_host), kTlsError) << c.name;
    EXPECT_EQ(socket.LastError, kTlsError) << c.name;
    EXPECT_STREQ(socket.TlsErrorText().Text(), c.reason) << c.name;
    // Nothing can follow in the clear.
    EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket) << c.name;
    EXPECT_FALSE(socket.TlsStarted()) << c.name;
    EXPECT_EQ(socket.SendString("GET / HTTP/1.1\r\n\r\n"), kNotASocket) << c.name;
  }
}

TEST_P(TlsSocketTest, APlainHttpServerFailsTheHandshake) {
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  Connect(socket, "127.0.0.1", server_.PlainPort());
  EXPECT_EQ(socket.StartTls("127.0.0.1"), kTlsError);
  EXPECT_STREQ(socket.TlsErrorText().Text(), "wrong version number");
  EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket);
}

// A second start speaks TLS inside the first session: nginx reads that
// ClientHello as a request and answers in plain HTTP inside TLS.
TEST_P(TlsSocketTest, StartingTlsTwiceRunsTheSecondInsideTheFirst) {
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  Connect(socket, "localhost", server_.TlsPort(CertificateKind::kLoopback));
  ASSERT_EQ(socket.StartTls("localhost"), 0) << socket.TlsErrorText().Text();
  EXPECT_EQ(socket.StartTls("localhost"), kTlsError);
  EXPECT_STREQ(socket.TlsErrorText().Text(), "wrong version number");
  EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket);
}

// "CONNECT host:port" by hand, then the proxy's answer line and its empty
// line; the status line.
std::string OpenTunnel(NetTcpSocket& socket, const std::string& authority,
                       const std::string& authorization) {
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!authorization.empty()) request += "Proxy-Authorization: " + authorization + "\r\n";
  if (socket.SendString((request + "\r\n").c_str()) != 0) return "";
  Estring status;
  Estring line;
  if (socket.ReadLine(status) < 0) return "";
  while (socket.ReadLine(line) > 0) {
  }
  return status.Text();
}

TEST_P(TlsSocketTest, TunnelsThroughAConnectProxy) {
  const std::string kCredentials = "Basic cHJveHk6cHc=";
  struct Case {
    const char* name;
    ConnectProxyOptions options;
    std::string sent_authorization;
    const char* status_line;
  };
  const Case cases[] = {
      {"open proxy", {}, "", "HTTP/1.1 200 Connection established"},
      {"credentials", {kCredentials, 0, -1}, kCredentials, "HTTP/1.1 200 Connection established"},
      {"no credentials", {kCredentials, 0, -1}, "", "HTTP/1.1 407 Proxy Authentication Required"},
      {"wrong credentials",
       {kCredentials, 0, -1},
       "Basic d3Jvbmc=",
       "HTTP/1.1 407 Proxy Authentication Required"},
      {"refusing proxy", {"", 403, -1}, "", "HTTP/1.1 403 Forbidden"},
  };
  std::string source = server_.Serve("/tunnelled", 200000);
  for (const Case& c : cases) {
    ConnectProxy proxy(c.options);
    std::string authority =
        "localhost:" + std::to_string(server_.TlsPort(CertificateKind::kLoopback));
    NetTcpSocket socket(NetTcpSocket::kCreateSocket);
    Connect(socket, "127.0.0.1", proxy.Port());

    EXPECT_EQ(OpenTunnel(socket, authority, c.sent_authorization), c.status_line) << c.name;
    ASSERT_EQ(proxy.Requests().size(), 1u) << c.name;
    EXPECT_EQ(proxy.Requests()[0].rfind("CONNECT " + authority + " HTTP/1.1\r\n", 0), 0u) << c.name;
    if (std::string(c.status_line).find(" 200 ") == std::string::npos) continue;

    ASSERT_EQ(socket.StartTls("localhost"), 0) << c.name << ": " << socket.TlsErrorText().Text();
    ASSERT_EQ(socket.SendString(GetRequest("/tunnelled", "localhost").c_str()), 0) << c.name;
    Response response = ReadResponse(socket);
    EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK") << c.name;
    EXPECT_TRUE(SameBytes(source, response.body)) << c.name;
    EXPECT_EQ(response.end_code, kPeerClosed) << c.name;
  }
}

// The proxy cuts the TLS stream in the middle of a record, with no
// close_notify: an end of stream, as a closed TCP connection is.
TEST_P(TlsSocketTest, AStreamCutWithoutCloseNotifyEndsLikeAClosedConnection) {
  const long long kCut = 100000;
  std::string source = server_.Serve("/cut", 1 << 20);
  ConnectProxy proxy({"", 0, kCut});
  std::string authority =
      "127.0.0.1:" + std::to_string(server_.TlsPort(CertificateKind::kLoopback));
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  Connect(socket, "127.0.0.1", proxy.Port());
  ASSERT_EQ(OpenTunnel(socket, authority, ""), "HTTP/1.1 200 Connection established");
  ASSERT_EQ(socket.StartTls("127.0.0.1"), 0) << socket.TlsErrorText().Text();
  ASSERT_EQ(socket.SendString(GetRequest("/cut", "127.0.0.1").c_str()), 0);

  Response response = ReadResponse(socket);

  EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(response.end_code, kPeerClosed) << socket.TlsErrorText().Text();
  EXPECT_EQ(socket.LastError, kPeerClosed);
  EXPECT_GT(response.body.size(), 0u);
  EXPECT_LT(response.body.size(), static_cast<size_t>(kCut));
  EXPECT_TRUE(SameBytes(source.substr(0, response.body.size()), response.body));
}

// The proxy closes both connections in the middle: sends that follow fail
// with a code (no SIGPIPE ends the test).
TEST_P(TlsSocketTest, SendsAfterThePeerLeftFailWithACode) {
  server_.Serve("/left", 100000);
  ConnectProxy proxy({"", 0, 20000});
  std::string authority =
      "localhost:" + std::to_string(server_.TlsPort(CertificateKind::kLoopback));
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  Connect(socket, "127.0.0.1", proxy.Port());
  ASSERT_EQ(OpenTunnel(socket, authority, ""), "HTTP/1.1 200 Connection established");
  ASSERT_EQ(socket.StartTls("localhost"), 0) << socket.TlsErrorText().Text();
  ASSERT_EQ(socket.SendString(GetRequest("/left", "localhost").c_str()), 0);
  ASSERT_EQ(ReadResponse(socket).end_code, kPeerClosed);

  int code = 0;
  // The peer's reset arrives when it arrives; until then sends fill buffers.
  for (int attempt = 0; attempt < 500 && code == 0; ++attempt) {
    code = socket.SendString("more");
    if (code == 0) usleep(10000);
  }
  EXPECT_TRUE(code == kBrokenPipe || code == kConnectionReset) << code;
  EXPECT_EQ(socket.LastError, code);
}

// Peers on loopback that never complete a handshake.
class TlsHandshakeTest : public testing::TestWithParam<Transport> {
 protected:
  SigpipeDisposition sigpipe_{HandlerFor(GetParam())};

  void SetUp() override {
    if (!kTlsBuiltIn) GTEST_SKIP() << "this build has no TLS";
  }
};

TEST_P(TlsHandshakeTest, PeersThatBreakItFailWithTheirReason) {
  struct Case {
    const char* name;
    LoopbackPeer::Script script;
    bool read_first;
    const char* reason;
  };
  const Case cases[] = {
      {"closes",
       [](NetTcpSocket& connection) {
         shutdown(connection.Handle, SHUT_WR);
         ReceiveUntilClosed(connection);
       },
       false, "the server closed the connection during the handshake"},
      {"speaks first",
       [](NetTcpSocket& connection) {
         SendBytes(connection, "xy");
         ReceiveUntilClosed(connection);
       },
       true, "the server sent data before the TLS handshake"},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer(c.script);
    LoopbackClient client(peer);
    ASSERT_EQ(client.connect_result, 0) << c.name;
    if (c.read_first) {
      EXPECT_EQ(client.socket.ReadChar(), 'x') << c.name;
    }

    EXPECT_EQ(client.socket.StartTls("localhost"), kTlsError) << c.name;
    EXPECT_STREQ(client.socket.TlsErrorText().Text(), c.reason) << c.name;
    EXPECT_EQ(client.socket.Handle, NetTcpSocket::kNoSocket) << c.name;
  }
}

// A peer that takes the ClientHello and answers nothing until released.
LoopbackPeer::Script Silent(Gate& release) {
  return [&release](NetTcpSocket&) { release.WaitOpen(); };
}

TEST_P(TlsHandshakeTest, ASilentPeerTimesOut) {
  Gate release;
  LoopbackPeer peer(Silent(release));
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  // The peer never answers: a wait for its answer would only take time.
  client.socket.Timeout = NetTcpSocket::kDoNotWait;
  EXPECT_EQ(client.socket.StartTls("localhost"), kTimedOut);
  EXPECT_EQ(client.socket.LastError, kTimedOut);
  EXPECT_EQ(client.socket.Handle, NetTcpSocket::kNoSocket);
  release.Open();
}

extern "C" void IgnoreSignal(int) {}

// Signals land until the handshake returns: one of them finds it waiting,
// and that wait must end the handshake instead of being resumed.
TEST_P(TlsHandshakeTest, ASignalDuringAWaitStopsIt) {
  struct sigaction action = {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  Gate release;
  LoopbackPeer peer(Silent(release));
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  client.socket.Timeout = kClientSeconds;

  std::atomic<bool> returned{false};
  pthread_t waiting = pthread_self();
  std::thread signaller([&] {
    while (!returned) {
      pthread_kill(waiting, SIGUSR1);
      std::this_thread::yield();
    }
  });
  int code = client.socket.StartTls("localhost");
  returned = true;
  signaller.join();
  release.Open();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(code, kInterrupted);
  EXPECT_EQ(client.socket.LastError, kInterrupted);
  EXPECT_EQ(client.socket.Handle, NetTcpSocket::kNoSocket);
}

class TlsKernelRequest : public testing::TestWithParam<Transport> {
 protected:
  SigpipeDisposition sigpipe_{HandlerFor(GetParam())};
};

// Kernel TLS is asked for where the kernel could carry the session: on the
// descriptor, never inside a tunnel, whose session OpenSSL's socket BIO
// never carries. The inner session owns the outer one.
TEST_P(TlsKernelRequest, AskedForOnADescriptorAndNotInsideATunnel) {
  if (!kTlsBuiltIn) GTEST_SKIP() << "this build has no TLS";
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  {
    std::unique_ptr<TlsSession> outer(new TlsSession);
    ASSERT_EQ(outer->Begin(std::unique_ptr<TlsCarrier>(new DescriptorCarrier(ends[0])), "localhost",
                           TlsIpLiteral()),
              0)
        << outer->ErrorText().Text();
    EXPECT_TRUE(outer->AsksForKernelTls());
    EXPECT_FALSE(outer->KernelDecrypts());
    ExpectCarriedAsAsked(*outer, GetParam());
    EXPECT_FALSE(outer->RunsInsideTls());
    TlsSession inner;
    ASSERT_EQ(inner.Begin(std::move(outer), "localhost", TlsIpLiteral()), 0)
        << inner.ErrorText().Text();
    EXPECT_FALSE(inner.AsksForKernelTls());
    EXPECT_FALSE(inner.CarriedBySocketLayer());
    EXPECT_TRUE(inner.RunsInsideTls());
  }
  close(ends[0]);
  close(ends[1]);
}

// The kernel of the machines that run these tests has no TLS module, so
// OpenSSL keeps both directions whatever BIO carries the session: the data is
// decrypted in user space and the descriptor never counts as plain.
TEST_P(TlsSocketTest, WithoutKernelTlsTheDataIsDecryptedInUserSpace) {
  std::string source = server_.Serve("/userspace", 100000);
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  Connect(socket, "127.0.0.1", server_.TlsPort(CertificateKind::kLoopback));
  ASSERT_EQ(socket.StartTls("127.0.0.1"), 0) << socket.TlsErrorText().Text();
  EXPECT_EQ(LastTlsPath(), TlsPath::kUserspace);
  EXPECT_STREQ(TlsPathName(LastTlsPath()), "userspace");
  EXPECT_FALSE(socket.HandleCarriesPlainStream());
  ASSERT_EQ(socket.SendString(GetRequest("/userspace", "127.0.0.1").c_str()), 0);
  Response response = ReadResponse(socket);
  EXPECT_FALSE(socket.HandleCarriesPlainStream());
  EXPECT_TRUE(SameBytes(source, response.body));
}

INSTANTIATE_TEST_SUITE_P(Transports, TlsSocketTest,
                         testing::Values(Transport::kOwnBio, Transport::kSocketBio), TransportName);
INSTANTIATE_TEST_SUITE_P(Transports, TlsHandshakeTest,
                         testing::Values(Transport::kOwnBio, Transport::kSocketBio), TransportName);
INSTANTIATE_TEST_SUITE_P(Transports, TlsKernelRequest,
                         testing::Values(Transport::kOwnBio, Transport::kSocketBio), TransportName);

TEST(TlsNotBuiltIn, StartingTlsFailsWithItsReason) {
  if (kTlsBuiltIn) GTEST_SKIP() << "this build has TLS";
  LoopbackPeer peer([](NetTcpSocket& connection) { ReceiveUntilClosed(connection); });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  EXPECT_EQ(client.socket.StartTls("localhost"), kTlsError);
  EXPECT_STREQ(client.socket.TlsErrorText().Text(), "https support was not built in");
  EXPECT_EQ(client.socket.Handle, NetTcpSocket::kNoSocket);
}

}  // namespace
