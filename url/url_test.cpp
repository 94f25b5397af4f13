#include "url/url.h"

#include <gtest/gtest.h>

#include <string>

#include "net/socket_codes.h"
#include "net/tls_session.h"
#include "testing/loopback_port.h"
#include "testing/tls_nginx.h"
#include "testing/tls_nginx_fixture.h"

namespace {

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* user_info;
  const char* host_name;
  int32_t port_number;
  const char* path;
  const char* rebuilt;
};

// Texts compare byte for byte here: Estring's own comparisons ignore case,
// and the scheme and host keep theirs.
const ParseCase kParseCases[] = {
    {"http://srv/dir/file.zip", "http", "", "srv", 80, "/dir/file.zip", "http://srv/dir/file.zip"},
    {"HTTP://Srv:81/a/b?x=1#top", "HTTP", "", "Srv", 81, "/a/b?x=1#top",
     "HTTP://Srv:81/a/b?x=1#top"},
    {"srv", "http", "", "srv", 80, "", "http://srv"},
    {"srv:81/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://name@srv/x", "http", "name", "srv", 80, "/x", "http://name@srv/x"},
    {"http://srv/a@b", "http", "srv/a", "b", 80, "", "http://srv/a@b"},
    {"http://@srv/", "http", "", "srv", 80, "/", "http://srv/"},
    {"ftp://srv/x", "ftp", "", "srv", 80, "/x", "ftp://srv/x"},
    {"h2://srv/x", "http", "", "h2", 0, "//srv/x", "http://h2:0//srv/x"},
    {"http:/srv", "http", "", "http", 0, "/srv", "http://http:0/srv"},
    {"://srv/x", "", "", "srv", 80, "/x", "://srv/x"},
    {"http://srv:/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv:abc/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv: 81/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:-1/x", "http", "", "srv", -1, "/x", "http://srv:-1/x"},
    {"http://srv:0080/x", "http", "", "srv", 80, "/x", "http://srv/x"},
    {"http://10.0.0.1:81/", "http", "", "10.0.0.1", 81, "/", "http://10.0.0.1:81/"},
    {"http://[::1]:81/", "http", "", "[", 0, "/", "http://[:0/"},
    {"http://srv?q=a:b", "http", "", "srv?q=a", 0, "", "http://srv?q=a:0"},
    {"http://srv/p?q=a:b", "http", "", "srv", 80, "/p?q=a:b", "http://srv/p?q=a:b"},
    {"", "http", "", "", 80, "", "http://"},
    // User information: the last '@' ends it, and the port is looked for in
    // the host part only.
    {"http://user:p@ss:w@host/x", "http", "user:p@ss:w", "host", 80, "/x",
     "http://user:p@ss:w@host/x"},
    {"user:pw@host:81/x", "http", "user:pw", "host", 81, "/x", "http://user:pw@host:81/x"},
    {"user://pw@host/x", "user", "pw", "host", 80, "/x", "user://pw@host/x"},
    {"svn+ssh://srv/x", "http", "", "svn+ssh", 0, "//srv/x", "http://svn+ssh:0//srv/x"},
    // The port text as atoi reads it; values beyond 32 bits wrap around.
    {"http://srv:+81/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:\t\n81x/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:--81/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv:- 81/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv:4294967377/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:18446744073709551697/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:2147483648/x", "http", "", "srv", -2147483647 - 1, "/x",
     "http://srv:-2147483648/x"},
    {"http://srv:-2147483649/x", "http", "", "srv", 2147483647, "/x", "http://srv:2147483647/x"},
    {"http://srv:99999999999999999999999/x", "http", "", "srv", -159383553, "/x",
     "http://srv:-159383553/x"},
    // https, in any letter case, has its own default port; 443 is left out
    // of its rebuilt text as 80 is of http's, and every other port is shown.
    {"https://srv/x", "https", "", "srv", 443, "/x", "https://srv/x"},
    {"HTTPS://Srv:443/x", "HTTPS", "", "Srv", 443, "/x", "HTTPS://Srv/x"},
    {"hTTpS://srv:0443", "hTTpS", "", "srv", 443, "", "hTTpS://srv"},
    {"https://srv:80/x", "https", "", "srv", 80, "/x", "https://srv:80/x"},
    {"https://srv:8443/x", "https", "", "srv", 8443, "/x", "https://srv:8443/x"},
    {"https://srv:/x", "https", "", "srv", 0, "/x", "https://srv:0/x"},
    {"https://user:pw@srv/x", "https", "user:pw", "srv", 443, "/x", "https://user:pw@srv/x"},
    {"http://srv:443/x", "http", "", "srv", 443, "/x", "http://srv:443/x"},
    {"httpsx://srv/x", "httpsx", "", "srv", 80, "/x", "httpsx://srv/x"},
    {"https:/srv", "http", "", "https", 0, "/srv", "http://https:0/srv"},
};

TEST(UrlTest, ParsesAndRebuilds) {
  for (const ParseCase& c : kParseCases) {
    URL url(c.text);
    EXPECT_STREQ(url.Scheme.Text(), c.scheme) << c.text;
    EXPECT_STREQ(url.UserInfo.Text(), c.user_info) << c.text;
    EXPECT_STREQ(url.HostName.Text(), c.host_name) << c.text;
    EXPECT_EQ(url.PortNumber, c.port_number) << c.text;
    EXPECT_STREQ(url.Path.Text(), c.path) << c.text;
    EXPECT_STREQ(url.ToString().Text(), c.rebuilt) << c.text;
  }
}

TEST(UrlTest, OnlyHttpsInAnyCaseIsHttps) {
  struct SchemeCase {
    const char* text;
    bool https;
    int32_t default_port;
  };
  const SchemeCase kSchemeCases[] = {
      {"https://srv/", true, 443},  {"HTTPS://srv/", true, 443}, {"HttpS://srv:81/", true, 443},
      {"http://srv/", false, 80},   {"srv", false, 80},          {"ftp://srv/", false, 80},
      {"httpss://srv/", false, 80}, {"://srv/", false, 80},      {"https:srv", false, 80},
  };
  for (const SchemeCase& c : kSchemeCases) {
    URL url(c.text);
    EXPECT_EQ(url.IsHttps(), c.https) << c.text;
    EXPECT_EQ(url.DefaultPort(), c.default_port) << c.text;
  }
}

TEST(UrlTest, LeavesTheCallersTextUnchanged) {
  const char* kText = "HTTP://User:Pw@Srv:81/A/b?x=1";
  Estring text(kText);
  URL url(text);
  EXPECT_STREQ(text.Text(), kText);
  EXPECT_STREQ(url.ToString().Text(), kText);
}

TEST(UrlTest, ConstructionCreatesASocketWithoutConnecting) {
  URL url("http://127.0.0.1:1/");
  EXPECT_EQ(url.LastError, 0);
  EXPECT_NE(url.Handle, NetTcpSocket::kNoSocket);
  EXPECT_STREQ(url.Host.Text(), "");
  EXPECT_EQ(url.Port, 0);
}

TEST(UrlTest, MaskedUrlTextHidesOnlyThePassword) {
  struct MaskCase {
    const char* text;
    const char* masked;
  };
  const MaskCase kMaskCases[] = {
      {"http://user:secret@srv:81/x", "http://user:****@srv:81/x"},
      {"http://user:p@ss:w@host/x", "http://user:****@host/x"},
      {"user:pw@host/x", "http://user:****@host/x"},
      {"http://user:@srv/", "http://user:****@srv/"},
      {"http://user@srv/x", "http://user@srv/x"},
      {"http://srv:8080/x", "http://srv:8080/x"},
      {"HTTP://Srv/x", "HTTP://Srv/x"},
      {"https://user:secret@srv:443/x", "https://user:****@srv/x"},
      {"https://user:secret@srv:80/x", "https://user:****@srv:80/x"},
  };
  for (const MaskCase& c : kMaskCases) {
    URL url(c.text);
    EXPECT_STREQ(MaskedUrlText(url).Text(), c.masked) << c.text;
  }
}

TEST(UrlTest, TextWithoutUserInfoKeepsNoCredentials) {
  struct Case {
    const char* text;
    const char* kept;
  };
  const Case cases[] = {
      {"http://user:secret@srv:81/x?q=1", "http://srv:81/x?q=1"},
      {"http://user:p@ss:w@host/x", "http://host/x"},
      {"name@host", "http://host"},
      {"http://srv/x", "http://srv/x"},
  };
  for (const Case& c : cases) {
    URL url(c.text);
    EXPECT_STREQ(UrlTextWithoutUserInfo(url).Text(), c.kept) << c.text;
  }
}

TEST(UrlTest, MaskingLeavesTheUrlWhole) {
  URL url("http://user:secret@srv/x");
  MaskedUrlText(url);
  EXPECT_STREQ(url.UserInfo.Text(), "user:secret");
  EXPECT_STREQ(url.ToString().Text(), "http://user:secret@srv/x");
}

// A listening port takes the connect in its backlog without an accept; a
// port that is only bound refuses it.
std::string UrlText(const LoopbackPort& port, const std::string& scheme = "http") {
  return scheme + "://127.0.0.1:" + std::to_string(port.Port()) + "/";
}

TEST(UrlOpenTest, ConnectsToAListeningHost) {
  LoopbackPort server(LoopbackPort::kListening);
  URL url(UrlText(server).c_str());
  testing::internal::CaptureStdout();
  int result = url.Open();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Opening connection...open\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(url.LastError, 0);
  EXPECT_STREQ(url.Host.Text(), "127.0.0.1");
}

TEST(UrlOpenTest, EndsTheLineWhenTheConnectionIsRefused) {
  LoopbackPort closed_port(LoopbackPort::kRefusing);
  URL url(UrlText(closed_port).c_str());
  testing::internal::CaptureStdout();
  int result = url.Open();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Opening connection...\n");
  // The refusal closes the socket, so the error report's own sends fail with
  // "no socket", and that code is what is left to return.
  EXPECT_EQ(result, kNotASocket);
  EXPECT_EQ(result, url.LastError);
  EXPECT_EQ(url.Handle, NetTcpSocket::kNoSocket);
}

TEST(UrlOpenTest, HttpsConnectsToPort443ByDefault) {
  URL url("https://127.0.0.1/");
  testing::internal::CaptureStdout();
  url.Open();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(url.Port, 443);
}

TEST(UrlOpenTest, HttpsWithoutTlsBuiltInFailsAfterTheConnection) {
  if (kTlsBuiltIn) GTEST_SKIP() << "this build has TLS";
  LoopbackPort server(LoopbackPort::kListening);
  ASSERT_GT(server.Port(), 0);
  URL url(UrlText(server, "https").c_str());
  testing::internal::CaptureStdout();
  int result = url.Open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening connection...\n");
  EXPECT_EQ(result, kTlsError);
  EXPECT_STREQ(url.TlsErrorText().Text(), "https support was not built in");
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
    testing::internal::CaptureStdout();
    int result = url.Open();
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, c.printed) << text;
    EXPECT_EQ(result, c.result) << text;
    EXPECT_EQ(url.LastError, c.result) << text;
    EXPECT_STREQ(url.TlsErrorText().Text(), c.reason) << text;
    EXPECT_EQ(url.TlsStarted(), c.result == 0) << text;
    if (c.result != 0) continue;
    std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(url.SendString(request.c_str()), 0) << text;
    Estring status;
    EXPECT_GT(url.ReadLine(status), 0) << text;
    EXPECT_STREQ(status.Text(), "HTTP/1.1 200 OK") << text;
  }
}

TEST_F(UrlOpenTlsTest, HttpsToAPlainServerFailsTheHandshake) {
  URL url(("https://127.0.0.1:" + std::to_string(server_.PlainPort()) + "/").c_str());
  testing::internal::CaptureStdout();
  int result = url.Open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening connection...\n");
  EXPECT_EQ(result, kTlsError);
  EXPECT_STREQ(url.TlsErrorText().Text(), "wrong version number");
  EXPECT_EQ(url.Handle, NetTcpSocket::kNoSocket);
}

}  // namespace
