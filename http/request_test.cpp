#include "http/request.h"

#include <gtest/gtest.h>

#include <string>

#include "file/file_origin.h"
#include "http/tunnel.h"
#include "http/url_connection.h"
#include "testing/console_text.h"
#include "testing/recorded_console.h"
#include "testing/scripted_server.h"

namespace {

const std::string kAccept =
    "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n";
const std::string kAgent = "User-agent: Tugline/0.20 (Win32)\n";

struct ComposeCase {
  const char* name;
  const char* target;
  const char* proxy;
  bool head_only;
  int64_t resume_size;  // 0: a fresh download
  std::string text;     // as shown; sent with CR LF
  std::string echo;     // empty: the same as text
};

const ComposeCase kComposeCases[] = {
    {"direct fresh", "http://srv/dir/file.bin", "", false, 0,
     "GET /dir/file.bin HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent + "\n", ""},
    {"resume", "http://srv/dir/file.bin", "", false, 1000,
     "GET /dir/file.bin HTTP/1.1\nConnection: close\nHost: srv\nRange: bytes=1000-\n" + kAccept +
         kAgent + "\n",
     ""},
    {"resume beyond 4 GiB", "http://srv/f", "", false, 5000000000LL,
     "GET /f HTTP/1.1\nConnection: close\nHost: srv\nRange: bytes=5000000000-\n" + kAccept +
         kAgent + "\n",
     ""},
    {"port 80 explicit", "http://srv:80/x", "", false, 0,
     "GET /x HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent + "\n", ""},
    {"port 80 as 0080", "srv:0080/x", "", false, 0,
     "GET /x HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent + "\n", ""},
    {"other port", "http://host:81/dir/file.bin", "", false, 0,
     "GET /dir/file.bin HTTP/1.1\nConnection: close\nHost: host:81\n" + kAccept + kAgent + "\n",
     ""},
    {"head and resume", "http://srv/x", "", true, 7,
     "HEAD /x HTTP/1.1\nConnection: close\nHost: srv\nRange: bytes=7-\n" + kAccept + kAgent + "\n",
     ""},
    {"no path", "http://srv", "", false, 0,
     "GET / HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent + "\n", ""},
    {"query kept", "http://srv/get?id=5&x=y", "", false, 0,
     "GET /get?id=5&x=y HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent + "\n", ""},
    {"user and password", "http://user:pw@srv/x", "", false, 0,
     "GET /x HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent +
         "Authorization: Basic dXNlcjpwdw==\n\n",
     "GET /x HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent +
         "Authorization: Basic ****\n\n"},
    {"user name alone", "http://name@srv/x", "", false, 0,
     "GET /x HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent +
         "Authorization: Basic bmFtZQ==\n\n",
     "GET /x HTTP/1.1\nConnection: close\nHost: srv\n" + kAccept + kAgent +
         "Authorization: Basic ****\n\n"},
    // The target's credentials leave the request line for their own header,
    // before the proxy's.
    {"proxy, target credentials", "http://user:secret@files.example:8080/dir/f?q=1",
     "http://proxy:3128", false, 0,
     "GET http://files.example:8080/dir/f?q=1 HTTP/1.1\nConnection: close\n"
     "Host: files.example:8080\n" +
         kAccept + kAgent + "Authorization: Basic dXNlcjpzZWNyZXQ=\n\n",
     "GET http://files.example:8080/dir/f?q=1 HTTP/1.1\nConnection: close\n"
     "Host: files.example:8080\n" +
         kAccept + kAgent + "Authorization: Basic ****\n\n"},
    {"proxy, both credentials", "http://user:secret@files.example/f", "http://pu:pp@proxy:3128",
     false, 0,
     "GET http://files.example/f HTTP/1.1\nConnection: close\nHost: files.example\n" + kAccept +
         kAgent + "Authorization: Basic dXNlcjpzZWNyZXQ=\nProxy-Authorization: Basic cHU6cHA=\n\n",
     "GET http://files.example/f HTTP/1.1\nConnection: close\nHost: files.example\n" + kAccept +
         kAgent + "Authorization: Basic ****\nProxy-Authorization: Basic ****\n\n"},
    // User information runs to the last '@', path or not.
    {"proxy, '@' in the path", "http://srv.invalid/a@b", "proxy", false, 0,
     "GET http://b HTTP/1.1\nConnection: close\nHost: b\n" + kAccept + kAgent +
         "Authorization: Basic c3J2LmludmFsaWQvYQ==\n\n",
     "GET http://b HTTP/1.1\nConnection: close\nHost: b\n" + kAccept + kAgent +
         "Authorization: Basic ****\n\n"},
    {"proxy with credentials", "http://files.example/f", "http://pu:pp@proxy:3128", false, 1000,
     "GET http://files.example/f HTTP/1.1\nConnection: close\nHost: files.example\n"
     "Range: bytes=1000-\n" +
         kAccept + kAgent + "Proxy-Authorization: Basic cHU6cHA=\n\n",
     "GET http://files.example/f HTTP/1.1\nConnection: close\nHost: files.example\n"
     "Range: bytes=1000-\n" +
         kAccept + kAgent + "Proxy-Authorization: Basic ****\n\n"},
    {"proxy, target without scheme", "files.example/x", "proxy", true, 0,
     "HEAD http://files.example/x HTTP/1.1\nConnection: close\nHost: files.example\n" + kAccept +
         kAgent + "\n",
     ""},
    // Bytes that could end or split the request line are percent-encoded;
    // bytes from 0x80 on and everything else stay as typed.
    {"line break and space in the path", "http://h/x HTTP/1.1\nHost: a\n\nGET /smuggled", "", false,
     0,
     "GET /x%20HTTP/1.1%0AHost:%20a%0A%0AGET%20/smuggled HTTP/1.1\nConnection: close\nHost: h\n" +
         kAccept + kAgent + "\n",
     ""},
    {"control bytes, DEL and high bytes", "http://h/a\tb\rc\x01\x7f\xc3\xa9%41", "", false, 0,
     "GET /a%09b%0Dc%01%7F\xc3\xa9%41 HTTP/1.1\nConnection: close\nHost: h\n" + kAccept + kAgent +
         "\n",
     ""},
    {"through a proxy, the user information too", "http://u:p w@h/a b", "proxy", false, 0,
     "GET http://h/a%20b HTTP/1.1\nConnection: close\nHost: h\n" + kAccept + kAgent +
         "Authorization: Basic dTpwIHc=\n\n",
     "GET http://h/a%20b HTTP/1.1\nConnection: close\nHost: h\n" + kAccept + kAgent +
         "Authorization: Basic ****\n\n"},
};

TEST(IsSendableHostName, RefusesBytesThatCouldSplitARequest) {
  const struct {
    const char* host;
    bool sendable;
  } cases[] = {
      {"files.example", true},
      {"127.0.0.1", true},
      {"caf\xc3\xa9.example", true},
      {"", true},
      {"a b", false},
      {"a\nHost: b", false},
      {"a\r", false},
      {"a\t", false},
      {"a\x7f", false},
      {"[::1]", true},
      {"[2001:db8::1]", true},
      {"[", false},
      {"[srv]", false},
      {"[127.0.0.1]", false},
      {"[::1]x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sendable, IsSendableHostName(c.host)) << c.host;
}

// Each URL of a request is parsed once: the server is the proxy when there
// is one, else the target itself; only an https target through a proxy needs
// a tunnel.
TEST(RouteTest, TheServerIsTheProxyWhenThereIsOne) {
  const Route direct("https://user:pw@srv:8443/x", "");
  EXPECT_FALSE(direct.ThroughProxy());
  EXPECT_EQ(&direct.Server(), &direct.Target());
  EXPECT_STREQ(direct.Target().ToString().Text(), "https://user:pw@srv:8443/x");
  EXPECT_FALSE(NeedsTunnel(direct));

  const Route proxied("https://srv/x", "http://pu:pp@proxy:3128");
  EXPECT_TRUE(proxied.ThroughProxy());
  EXPECT_STREQ(proxied.Server().ToString().Text(), "http://pu:pp@proxy:3128");
  EXPECT_STREQ(proxied.Target().ToString().Text(), "https://srv/x");
  EXPECT_TRUE(NeedsTunnel(proxied));
  EXPECT_FALSE(NeedsTunnel(Route("http://srv/x", "proxy")));
}

TEST(ComposeRequestTest, ComposesEveryLineInOrder) {
  RecordedConsole console;
  for (const ComposeCase& c : kComposeCases) {
    ResumeValues resume;
    resume.Resuming = c.resume_size > 0;
    resume.ResumeSize = c.resume_size;
    const Request request = ComposeRequest(c.head_only, Route(c.target, c.proxy), resume);
    EXPECT_EQ(request.Text.Text(), AsSent(c.text)) << c.name;
    EXPECT_EQ(request.EchoFor(console).Text(), c.echo.empty() ? c.text : c.echo) << c.name;
  }
}

// The recorded validator goes right after the Range line, shown as sent;
// only a resumed request carries it.
TEST(ComposeRequestTest, AsksForTheRangeOnlyOfTheRecordedVersion) {
  struct Case {
    const char* name;
    const char* proxy;
    bool head_only;
    bool resuming;
    const char* etag;
    const char* date;
    std::string lines;  // between the Host line and the Accept line
    int64_t range_end = -1;
  };
  const char kDate[] = "Thu, 01 Jan 2026 10:00:00 GMT";
  const Case cases[] = {
      {"entity tag", "", false, true, "\"5f-abc\"", "",
       "Range: bytes=1000-\nIf-Range: \"5f-abc\"\n"},
      {"date", "", false, true, "", kDate,
       "Range: bytes=1000-\nIf-Range: Thu, 01 Jan 2026 10:00:00 GMT\n"},
      {"tag before date", "", false, true, "\"t\"", kDate, "Range: bytes=1000-\nIf-Range: \"t\"\n"},
      {"head", "", true, true, "\"t\"", "", "Range: bytes=1000-\nIf-Range: \"t\"\n"},
      {"through a proxy", "http://proxy:3128", false, true, "\"t\"", "",
       "Range: bytes=1000-\nIf-Range: \"t\"\n"},
      {"no validator", "", false, true, "", "", "Range: bytes=1000-\n"},
      {"fresh", "", false, false, "\"t\"", kDate, ""},
      {"segment", "", false, true, "\"t\"", "", "Range: bytes=1000-4999\nIf-Range: \"t\"\n", 4999},
  };
  for (const Case& c : cases) {
    FileOrigin origin;
    origin.ETag = c.etag;
    origin.LastModified = c.date;
    ResumeValues resume;
    resume.Resuming = c.resuming;
    resume.ResumeSize = c.resuming ? 1000 : 0;
    resume.Validator = origin.Validator();
    resume.RangeEnd = c.range_end;
    RecordedConsole console;
    const Request request = ComposeRequest(c.head_only, Route("http://srv/f", c.proxy), resume);
    const std::string target = c.proxy[0] != '\0' ? "http://srv/f" : "/f";
    const std::string expected = std::string(c.head_only ? "HEAD " : "GET ") + target +
                                 " HTTP/1.1\nConnection: close\nHost: srv\n" + c.lines + kAccept +
                                 kAgent + "\n";
    EXPECT_EQ(request.Text.Text(), AsSent(expected)) << c.name;
    EXPECT_EQ(request.EchoFor(console).Text(), expected) << c.name;
  }
}

// The credentials of a route beyond the URL: a netrc login when the target
// names no user information of its own, and the fields of --header last, every
// value masked in the echo. A field of --header named Accept, User-agent or
// Authorization takes the place of the program's own. The request says
// which kinds it carries, never their values.
TEST(ComposeRequestTest, CarriesTheRoutesCredentialsWithTheirValuesMasked) {
  struct Case {
    const char* name;
    const char* target;
    const char* proxy;
    std::vector<HeaderField> headers;
    const char* netrc;  // "login:password"
    std::string sent;   // after the Host line, the final empty line left out
    std::string shown;
    const char* kinds;
  };
  const HeaderField bearer{"Authorization", "Bearer t0ken"};
  const HeaderField cookie{"Cookie", "id=s3cret"};
  const Case cases[] = {
      {"netrc",
       "http://srv/f",
       "",
       {},
       "me:pw",
       kAccept + kAgent + "Authorization: Basic bWU6cHc=\n",
       kAccept + kAgent + "Authorization: Basic ****\n",
       "netrc"},
      {"the URL's own wins over netrc",
       "http://u:p@srv/f",
       "",
       {},
       "me:pw",
       kAccept + kAgent + "Authorization: Basic dTpw\n",
       kAccept + kAgent + "Authorization: Basic ****\n",
       "URL"},
      {"--header fields last",
       "http://srv/f",
       "",
       {cookie, {"X-Empty", ""}},
       "me:pw",
       kAccept + kAgent + "Authorization: Basic bWU6cHc=\nCookie: id=s3cret\nX-Empty:\n",
       kAccept + kAgent + "Authorization: Basic ****\nCookie: ****\nX-Empty: ****\n",
       "netrc, --header"},
      {"--header Authorization takes the place of the URL's",
       "http://u:p@srv/f",
       "",
       {bearer},
       "",
       kAccept + kAgent + "Authorization: Bearer t0ken\n",
       kAccept + kAgent + "Authorization: ****\n",
       "--header"},
      {"--header Accept and User-Agent in the program's place",
       "http://srv/f",
       "",
       {{"accept", "text/plain"}, {"User-Agent", "other/1"}},
       "",
       "accept: text/plain\nUser-Agent: other/1\n",
       "accept: ****\nUser-Agent: ****\n",
       "--header"},
      {"through a proxy, after the proxy's",
       "http://srv/f",
       "http://pu:pp@proxy:3128",
       {cookie},
       "me:pw",
       kAccept + kAgent +
           "Authorization: Basic bWU6cHc=\nProxy-Authorization: Basic cHU6cHA=\nCookie: "
           "id=s3cret\n",
       kAccept + kAgent +
           "Authorization: Basic ****\nProxy-Authorization: Basic ****\nCookie: ****\n",
       "netrc, --header"},
      {"none", "http://srv/f", "", {}, "", kAccept + kAgent, kAccept + kAgent, ""},
  };
  for (const Case& c : cases) {
    Credentials credentials;
    credentials.Headers = c.headers;
    credentials.NetrcUserInfo = c.netrc;
    const Route route(c.target, c.proxy, credentials);
    const Request request = ComposeRequest(false, route, ResumeValues());
    const std::string line =
        c.proxy[0] != '\0' ? "GET http://srv/f HTTP/1.1\n" : "GET /f HTTP/1.1\n";
    const std::string head = line + "Connection: close\nHost: srv\n";
    RecordedConsole console;
    EXPECT_EQ(request.Text.Text(), AsSent(head + c.sent + "\n")) << c.name;
    EXPECT_EQ(request.EchoFor(console).Text(), head + c.shown + "\n") << c.name;
    EXPECT_STREQ(request.CredentialKinds.Text(), c.kinds) << c.name;
  }
}

// The console shows the masked lines, the server gets the text.
TEST(SendRequestTest, SendsTheUnmaskedTextInOnePiece) {
  ScriptedServer server(Script().Send("HTTP/1.1 200 OK\r\n\r\n"));
  Estring address = "http://user:pw@127.0.0.1:" + Estring::FromNumber(server.Port()) + "/x";
  URL server_url(address);
  RecordedConsole console;
  ASSERT_EQ(ConnectionOpener({0, &console}).Open(server_url, server_url), 0);
  NetTcpSocket& socket = server_url.Socket();
  Request request;
  request.Text = "GET /x HTTP/1.1\nAuthorization: Basic dXNlcjpwdw==\n\n";
  request.ShownLines = {"GET /x HTTP/1.1", "Authorization: Basic ****", ""};
  EXPECT_EQ(SendRequest(console, socket, request), 0);
  EXPECT_EQ(console.Take(),
            "Opening connection...open\n"
            "Sending request:\n\nGET /x HTTP/1.1\nAuthorization: Basic ****\n\n\n");
  Estring status;
  socket.ReadLine(status);  // the request has been read once the answer comes
  server.Stop();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], request.Text.Text());
}

TEST(SendRequestTest, ReturnsTheCodeOfAFailedSend) {
  URL server_url("http://127.0.0.1:9/x");  // never connected
  Request request;
  request.Text = "GET /x HTTP/1.1\n\n";
  request.ShownLines = {"GET /x HTTP/1.1", ""};
  RecordedConsole console;
  int code = SendRequest(console, server_url.Socket(), request);
  EXPECT_NE(code, 0);
  EXPECT_EQ(code, server_url.Socket().LastError);
}

}  // namespace
