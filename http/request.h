// The one HTTP/1.1 request of a run: composed in full before the connection
// is opened, echoed on the console with every credential masked, and sent in
// one piece.
//
// An https target through a proxy is asked for in the direct form, with the
// target's own credentials, as the request travels in a tunnel to it.
// Every line sent ends in CR LF, as HTTP/1.1 requires and strict servers
// (Apache httpd, lighttpd, Node) insist on; the console echo shows the same
// lines ended by "\n", each as the console shows a server's text
// (Console::ServerText), since a redirect's target and a validator are the
// server's text. Bytes of the request target
// that could end or split the request line (0x01-0x20, 0x7F) are sent
// percent-encoded ("%0A", "%20"); every other byte as typed. A request
// carries the target's user information as "Authorization: Basic", else the
// login of the route's netrc entry; through a proxy it also carries the
// proxy's as "Proxy-Authorization: Basic", and the absolute URL of its
// request line holds no user information, as proxies log request lines.
// The route's --header fields come last, before the empty line; one of the name
// Accept, User-agent or Authorization takes the place of the program's own.
// The echo shows every credential's value, and every --header value, as a mask.
#ifndef TUGLINE_HTTP_REQUEST_H
#define TUGLINE_HTTP_REQUEST_H

#include <cstdint>
#include <optional>
#include <vector>

#include "console/console.h"
#include "http/credentials.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"
#include "url/url.h"

struct Request {
  Estring Text;  // the bytes sent
  // The same lines, without their line ends, with passwords and credentials
  // masked.
  std::vector<Estring> ShownLines;
  // The kinds of credentials the request carries to the target, for a line
  // about a refusal that never shows their values: "URL" (its user
  // information), "netrc", "--header", joined with ", "; empty when none.
  Estring CredentialKinds;

  // Appends one line, sent as `sent` and CR LF, shown as `shown`.
  void AddLine(const Estring& sent, const Estring& shown);
  void AddLine(const Estring& line) { AddLine(line, line); }
  // The echo as the console shows it: each shown line as a server's text,
  // and "\n".
  Estring EchoFor(const Console& console) const;
};

// The URLs of one request, each parsed once: the target it asks for and the
// server it goes to, which is the proxy when there is one, else the target;
// and the credentials beyond the URL that go to the target.
class Route {
 public:
  // An empty proxy_text: no proxy.
  Route(const Estring& target_text, const Estring& proxy_text,
        Credentials credentials = Credentials());

  const ParsedUrl& Target() const { return target_; }
  const ParsedUrl& Server() const { return proxy_ ? *proxy_ : target_; }
  bool ThroughProxy() const { return proxy_.has_value(); }
  const Credentials& TargetCredentials() const { return credentials_; }

 private:
  ParsedUrl target_;
  std::optional<ParsedUrl> proxy_;
  Credentials credentials_;
};

// Which bytes a request asks for: all of the resource, or, when Resuming,
// those from ResumeSize on, of the version that Validator (a recorded entity
// tag or date) names when it is not empty. A segment of a download in
// several connections also names its last byte, RangeEnd (-1: open-ended).
struct ResumeValues {
  bool Resuming = false;
  int64_t ResumeSize = 0;
  Estring Validator;
  int64_t RangeEnd = -1;
};

// What becomes of the connection after the answer: "Connection: close", as
// the run's own request says, or "Connection: keep-alive" for the further
// requests of a download in segments, which ask for one range after another
// on the same connection.
enum class ConnectionUse { kClose, kKeepAlive };

// Builds both texts in one pass: "HEAD" when head_only, else "GET", for the
// route's target through its server and for the bytes that resume names.
// Cannot fail. A resumption with a validator gets "If-Range: <validator>"
// right after its Range line; without one the request is the same as for
// any other resumption.
Request ComposeRequest(bool head_only, const Route& route, const ResumeValues& resume,
                       ConnectionUse use = ConnectionUse::kClose);

// Writes "Sending request:\n\n" and the echo as one line on the console,
// then sends the text with one SendString; returns its code (0 when every
// byte went out).
int SendRequest(Console& console, NetTcpSocket& server, const Request& request);

// False when the host name holds a byte that could end or split a line of
// the request (0x01-0x20, 0x7F): such a name cannot be sent at all; false
// too for a host in brackets that holds no IPv6 address ("[srv]", "["),
// which names no host.
bool IsSendableHostName(const Estring& host_name);

#endif  // TUGLINE_HTTP_REQUEST_H
