#include "url/url.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

// A TCP port on 127.0.0.1 that the system chose. Listening, a connect to it
// completes through the backlog without an accept; bound but not listening,
// a connect to it is refused, and nobody else can take the port meanwhile.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) : descriptor_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    ready_ = descriptor_ >= 0 && bind(descriptor_, generic, length) == 0 &&
             getsockname(descriptor_, generic, &length) == 0 &&
             (!listening || listen(descriptor_, 1) == 0);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  bool Ready() const { return ready_; }
  std::string UrlText() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int descriptor_;
  bool ready_ = false;
  int port_ = 0;
};

TEST(UrlOpenTest, ConnectsToAListeningHost) {
  LoopbackPort server(true);
  ASSERT_TRUE(server.Ready());
  URL url(server.UrlText().c_str());
  testing::internal::CaptureStdout();
  int result = url.Open();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Opening connection...open\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(url.LastError, 0);
  EXPECT_STREQ(url.Host.Text(), "127.0.0.1");
}

TEST(UrlOpenTest, EndsTheLineWhenTheConnectionIsRefused) {
  LoopbackPort closed_port(false);
  ASSERT_TRUE(closed_port.Ready());
  URL url(closed_port.UrlText().c_str());
  testing::internal::CaptureStdout();
  int result = url.Open();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Opening connection...\n");
  // The refusal closes the socket, so the error report's own sends fail with
  // "no socket", and that code is what is left to return.
  EXPECT_EQ(result, 10038);
  EXPECT_EQ(result, url.LastError);
  EXPECT_EQ(url.Handle, NetTcpSocket::kNoSocket);
}

}  // namespace
