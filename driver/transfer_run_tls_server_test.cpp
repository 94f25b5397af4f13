// End to end over https against scripted TLS servers in the test process:
// bodies that end with and without close_notify, streams that break after
// the handshake, a trailing-dot host through a CONNECT proxy, an https proxy
// and proxies that never answer CONNECT. Built only with TLS; without nginx
// or the openssl command the tests are skipped, under CI they fail.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/connect_proxy.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/tls_nginx_fixture.h"
#include "testing/tls_script_server.h"

namespace {

// What the body's end looks like to the client.
enum class End { kCloseNotify, kClose, kReset, kBadRecord, kHoldOpen };

void Finish(TlsScriptConnection& connection, End end) {
  switch (end) {
    case End::kCloseNotify:
      connection.CloseNotify();
      break;
    case End::kClose:
      break;
    case End::kReset:
      connection.Reset();
      break;
    case End::kBadRecord:
      // An application data record whose content no key decrypts.
      connection.WriteRaw(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x'));
      connection.CloseNotify();
      break;
    case End::kHoldOpen:
      // Until the client leaves: only the framing can end the body.
      connection.ReadHead();
      break;
  }
}

class TransferRunTlsServerTest : public TlsNginxTest {
 protected:
  std::string Certificate(CertificateKind kind = CertificateKind::kLoopback) const {
    return server_.Certificates().CertificateFile(kind);
  }
  std::string Key(CertificateKind kind = CertificateKind::kLoopback) const {
    return server_.Certificates().KeyFile(kind);
  }

  ProgramResult Run(const std::vector<std::string>& arguments) {
    ProgramResult result = RunTuglineBinary(arguments, dir_.Path());
    EXPECT_FALSE(result.TimedOut);
    return result;
  }

  TempDir dir_;
};

TEST_F(TransferRunTlsServerTest, ABodyEndsAsItsFramingAndTheCloseNotifySay) {
  const std::string body(5000, 'b');
  const struct {
    const char* name;
    std::string head;
    std::string sent;  // the body as it goes on the wire
    End end;
    int exit_status;
    std::string closing;  // the end of the output
  } cases[] = {
      {"no length, close_notify", "", body, End::kCloseNotify, 0, "\n"},
      {"no length, cut", "", body, End::kClose, 1,
       "\nError: connection closed before completion\n"},
      {"length, no close_notify", "Content-Length: 5000\r\n", body, End::kClose, 0, "\n"},
      {"length, held open, bytes after it", "Content-Length: 5000\r\n", body + "\r\nextra",
       End::kHoldOpen, 0, "\n"},
      // A length that is not digits above 0 frames nothing: only the
      // stream's end ends such a body, and it must be proven.
      {"length -1, cut", "Content-Length: -1\r\n", body, End::kClose, 1,
       "\nError: connection closed before completion\n"},
      {"length abc, cut", "Content-Length: abc\r\n", body, End::kClose, 1,
       "\nError: connection closed before completion\n"},
      {"length 0, cut", "Content-Length: 0\r\n", body, End::kClose, 1,
       "\nError: connection closed before completion\n"},
      {"length abc, close_notify", "Content-Length: abc\r\n", body, End::kCloseNotify, 0, "\n"},
      {"chunked, no close_notify", "Transfer-Encoding: chunked\r\n",
       "1388\r\n" + body + "\r\n0\r\n\r\n", End::kClose, 0, "\n"},
      {"no length, reset", "", body, End::kReset, 1, "\nError: TLS: Connection reset by peer\n"},
      {"no length, bad record", "", body, End::kBadRecord, 1,
       "\nError: TLS: decryption failed or bad record mac\n"},
      {"chunked, bad record", "Transfer-Encoding: chunked\r\n", "1388\r\n" + body + "\r\n",
       End::kBadRecord, 1, "\nError: TLS: decryption failed or bad record mac\n"},
      {"chunked, bad record inside a chunk", "Transfer-Encoding: chunked\r\n", "2000\r\n" + body,
       End::kBadRecord, 1, "\nError: TLS: decryption failed or bad record mac\n"},
  };
  for (const auto& c : cases) {
    std::remove(dir_.File("b.bin").c_str());
    TlsScriptServer server(Certificate(), Key(), [&c](TlsScriptConnection& connection) {
      connection.ReadHead();
      connection.Write("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.sent);
      Finish(connection, c.end);
    });
    ASSERT_NE(0, server.Port()) << c.name;
    ProgramResult result =
        Run({"https://127.0.0.1:" + std::to_string(server.Port()) + "/b.bin", "-q"});
    EXPECT_EQ(c.exit_status, result.ExitStatus) << c.name << "\n" << result.Stdout;
    EXPECT_TRUE(EndsWith(result.Stdout, c.closing)) << c.name << "\n" << result.Stdout;
    EXPECT_EQ(std::string::npos, result.Stdout.find("HTTP Error:")) << c.name;
    // What arrived stays, for the next run to resume. A reset may overtake
    // bytes the client has not read yet, even the answer's head.
    const std::string kept = ReadFile(dir_.File("b.bin"));
    if (c.end == End::kReset) {
      EXPECT_EQ(body.substr(0, kept.size()), kept) << c.name;
    } else {
      EXPECT_NE(std::string::npos, result.Stdout.find(">HTTP/1.1 200 OK\n")) << c.name;
      EXPECT_EQ(body, kept) << c.name;
    }
  }
}

// A server that takes the request and leaves without an answer: with its
// close_notify that is the answer-less end of the plain protocol; without
// it the stream was cut, which the run says, and a cut may pass.
TEST_F(TransferRunTlsServerTest, AStreamCutBeforeTheAnswerSaysSo) {
  const struct {
    const char* name;
    End end;
    std::string closing;
  } cases[] = {
      {"close_notify", End::kCloseNotify, "\nHTTP Error:  \n"},
      {"cut", End::kClose,
       "\nError: TLS: the connection was cut before the answer, without "
       "close_notify\n"},
  };
  for (const auto& c : cases) {
    TlsScriptServer server(Certificate(), Key(), [&c](TlsScriptConnection& connection) {
      connection.ReadHead();
      Finish(connection, c.end);
    });
    ASSERT_NE(0, server.Port()) << c.name;
    ProgramResult result =
        Run({"https://127.0.0.1:" + std::to_string(server.Port()) + "/b.bin", "-q"});
    EXPECT_EQ(1, result.ExitStatus) << c.name;
    EXPECT_TRUE(EndsWith(result.Stdout, c.closing)) << c.name << "\n" << result.Stdout;
  }
}

// A TLS 1.3 server that wants a client certificate says so only after the
// client's handshake has ended: the alert comes where the answer should.
TEST_F(TransferRunTlsServerTest, AnAlertAfterTheHandshakeIsATlsFailure) {
  TlsScriptServer server(
      Certificate(), Key(), [](TlsScriptConnection&) {}, true);
  ASSERT_NE(0, server.Port());
  ProgramResult result =
      Run({"https://127.0.0.1:" + std::to_string(server.Port()) + "/c.bin", "-q"});
  EXPECT_EQ(1, result.ExitStatus) << result.Stdout;
  EXPECT_TRUE(EndsWith(result.Stdout, "\nError: TLS: tlsv13 alert certificate required\n"))
      << result.Stdout;
  EXPECT_EQ(std::string::npos, result.Stdout.find("HTTP Error:")) << result.Stdout;
  EXPECT_FALSE(FileExists(dir_.File("c.bin")));
  EXPECT_EQ(std::vector<std::string>{"peer did not return a certificate"},
            server.HandshakeErrors());
}

// Checked and sent in SNI without its final dot; the Host line keeps it.
TEST_F(TransferRunTlsServerTest, AFinalDotIsLeftOutOfTheServerName) {
  std::mutex mutex;
  std::string server_name;
  std::string head;
  auto server =
      std::make_unique<TlsScriptServer>(Certificate(), Key(), [&](TlsScriptConnection& connection) {
        std::string request = connection.ReadHead();
        {
          std::lock_guard<std::mutex> lock(mutex);
          server_name = connection.ServerName();
          head = request;
        }
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        connection.CloseNotify();
      });
  ASSERT_NE(0, server->Port());
  ConnectProxy proxy;
  const std::string authority = "localhost.:" + std::to_string(server->Port());
  ProgramResult result = Run({"https://" + authority + "/d.bin", "-p",
                              "http://127.0.0.1:" + std::to_string(proxy.Port()), "-q"});
  server.reset();
  EXPECT_EQ(0, result.ExitStatus) << result.Stdout;
  EXPECT_EQ("abc", ReadFile(dir_.File("d.bin")));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ("localhost", server_name);
  EXPECT_NE(std::string::npos, head.find("\r\nHost: " + authority + "\r\n")) << head;
  ASSERT_FALSE(proxy.Requests().empty());
  EXPECT_EQ(0u, proxy.Requests()[0].find("CONNECT " + authority + " HTTP/1.1\r\n"));
}

// Through a CONNECT proxy to an https target, --header fields and a netrc login
// go inside the tunnel, in the request the target reads, and not in the
// CONNECT request, which the proxy reads.
TEST_F(TransferRunTlsServerTest, CredentialsGoInsideTheTunnelOnly) {
  std::mutex mutex;
  std::string head;
  auto server =
      std::make_unique<TlsScriptServer>(Certificate(), Key(), [&](TlsScriptConnection& connection) {
        std::string request = connection.ReadHead();
        {
          std::lock_guard<std::mutex> lock(mutex);
          head = request;
        }
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        connection.CloseNotify();
      });
  ASSERT_NE(0, server->Port());
  ConnectProxy proxy;
  const std::string netrc = dir_.File("test.netrc");
  WriteFile(netrc, "machine 127.0.0.1 login me password s3cret-pass\n");
  ProgramResult result = Run({"https://127.0.0.1:" + std::to_string(server->Port()) + "/c.bin",
                              "-p", "http://127.0.0.1:" + std::to_string(proxy.Port()), "-q",
                              "--netrc-file", netrc, "--header", "Cookie: id=s3cret-id"});
  server.reset();
  EXPECT_EQ(0, result.ExitStatus) << result.Stdout;
  EXPECT_EQ("abc", ReadFile(dir_.File("c.bin")));
  EXPECT_EQ(std::string::npos, result.Stdout.find("s3cret")) << result.Stdout;
  std::lock_guard<std::mutex> lock(mutex);
  // "me:s3cret-pass" in Base64.
  EXPECT_NE(std::string::npos, head.find("\r\nAuthorization: Basic bWU6czNjcmV0LXBhc3M=\r\n"))
      << head;
  EXPECT_NE(std::string::npos, head.find("\r\nCookie: id=s3cret-id\r\n")) << head;
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string connect = proxy.Requests()[0];
  EXPECT_EQ(0u, connect.find("CONNECT 127.0.0.1:")) << connect;
  EXPECT_EQ(std::string::npos, connect.find("Authorization")) << connect;
  EXPECT_EQ(std::string::npos, connect.find("Cookie")) << connect;
}

// The https proxy is TLS in front of a CONNECT proxy (for an https target,
// whose TLS then runs inside the proxy's) or in front of nginx (for an http
// target, which nginx serves for the absolute request line).
TEST_F(TransferRunTlsServerTest, ThroughAnHttpsProxy) {
  const std::string source = server_.Serve("/p.bin", 300000);
  ConnectProxy tunnels;
  const std::string https_target =
      "https://127.0.0.1:" + std::to_string(server_.TlsPort(CertificateKind::kLoopback)) + "/p.bin";
  const std::string http_target =
      "http://127.0.0.1:" + std::to_string(server_.PlainPort()) + "/p.bin";
  const struct {
    const char* name;
    std::string target;
    int backend;
    CertificateKind proxy_certificate;
    int exit_status;
    std::string expected;  // in the output
  } cases[] = {
      {"https target", https_target, tunnels.Port(), CertificateKind::kLoopback, 0,
       ">HTTP/1.1 200 Connection established\n"},
      {"http target", http_target, server_.PlainPort(), CertificateKind::kLoopback, 0,
       "GET " + http_target + " HTTP/1.1\n"},
      {"proxy with a certificate for another name", https_target, tunnels.Port(),
       CertificateKind::kOtherName, 1, "Opening connection...\nError: TLS: IP address mismatch\n"},
  };
  for (const auto& c : cases) {
    std::remove(dir_.File("p.bin").c_str());
    const int backend = c.backend;
    TlsScriptServer proxy(
        Certificate(c.proxy_certificate), Key(c.proxy_certificate),
        [backend](TlsScriptConnection& connection) { connection.Relay(backend); });
    ASSERT_NE(0, proxy.Port()) << c.name;
    ProgramResult result =
        Run({c.target, "-p", "https://127.0.0.1:" + std::to_string(proxy.Port()), "-q"});
    EXPECT_EQ(c.exit_status, result.ExitStatus) << c.name << "\n" << result.Stdout;
    EXPECT_NE(std::string::npos, result.Stdout.find(c.expected)) << c.name << "\n" << result.Stdout;
    if (c.exit_status == 0) {
      EXPECT_TRUE(SameBytes(source, ReadFile(dir_.File("p.bin")))) << c.name;
    } else {
      EXPECT_FALSE(FileExists(dir_.File("p.bin"))) << c.name;
    }
  }
}

TEST_F(TransferRunTlsServerTest, AProxyThatDoesNotAnswerConnectIsSaidSo) {
  const struct {
    const char* name;
    Script script;
    std::string closing;
  } cases[] = {
      {"closes", Script(), "Error: the proxy closed the connection without answering CONNECT\n"},
      {"answers an empty line", Script().Send("\r\n"),
       "Error: the proxy answered CONNECT without a status line\n"},
  };
  for (const auto& c : cases) {
    ScriptedServer proxy(c.script);
    ProgramResult result = Run({"https://127.0.0.1:1/n.bin", "-p",
                                "http://127.0.0.1:" + std::to_string(proxy.Port()), "-q"});
    EXPECT_EQ(1, result.ExitStatus) << c.name << "\n" << result.Stdout;
    EXPECT_TRUE(EndsWith(result.Stdout, "\n\n" + c.closing)) << c.name << "\n" << result.Stdout;
    EXPECT_EQ(std::string::npos, result.Stdout.find("HTTP Error:")) << c.name;
  }
}

// A status line whose header block the proxy cut opens no tunnel: TLS is
// not started on what follows, the run says how the answer ended, and
// --retry asks again.
TEST_F(TransferRunTlsServerTest, AProxyThatCutsItsAnswerToConnectIsTriedAgain) {
  const struct {
    const char* name;
    Script script;
    std::string answer_echo;
    std::string closing;
  } cases[] = {
      {"closes", Script().Send("HTTP/1.1 200 Co"), ">HTTP/1.1 200 Co\n",
       "Error: the proxy closed the connection inside its answer to CONNECT\n"},
      {"resets", Script().Send("HTTP/1.1 200 Connection established\r\n").Reset(),
       ">HTTP/1.1 200 Connection established\n",
       "Error: the proxy cut its answer to CONNECT: Connection reset by peer\n"},
      // Lines slower than --timeout allows the whole header block.
      {"drips",
       Script()
           .Send("HTTP/1.1 200 Connection established\r\n")
           .Pause(1500)
           .Send("Via: 1.1 proxy\r\n")
           .HoldOpen(),
       ">HTTP/1.1 200 Connection established\n",
       "Error: the proxy cut its answer to CONNECT: Connection timed out\n"},
  };
  for (const auto& c : cases) {
    ScriptedServer proxy({c.script, c.script});
    ProgramResult result =
        Run({"https://127.0.0.1:1/n.bin", "-p", "http://127.0.0.1:" + std::to_string(proxy.Port()),
             "-q", "--retry", "1", "--timeout", "1"});
    proxy.Stop();
    const std::string attempt = c.answer_echo + "\n" + c.closing;
    EXPECT_EQ(1, result.ExitStatus) << c.name << "\n" << result.Stdout;
    EXPECT_TRUE(EndsWith(result.Stdout, attempt)) << c.name << "\n" << result.Stdout;
    EXPECT_NE(std::string::npos, result.Stdout.find(attempt + "Retrying in 1 s (attempt 2 of 2)\n"))
        << c.name << "\n"
        << result.Stdout;
    EXPECT_EQ(std::string::npos, result.Stdout.find("TLS")) << c.name;
    EXPECT_EQ(2u, proxy.Requests().size()) << c.name;
    EXPECT_FALSE(FileExists(dir_.File("n.bin"))) << c.name;
  }
}

}  // namespace
