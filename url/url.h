// ParsedUrl: one URL text split into its parts, as a value. It knows no socket
// and no console: parsing a URL (the one typed, a proxy's, a Location, the
// URL of a file's record) makes no connection; URL (http/url_connection.h)
// is the connection to one.
//
// Parsing is lenient and never fails: scheme "http", port 80, empty user
// information and empty path are the defaults. Nothing is decoded or changed
// in case. HostName never contains '@' or '/', nor ':' unless it begins
// with '[': a host in brackets, an IPv6 literal ("[::1]"), keeps its
// brackets (as the Host line and the rebuilt text show it) and its port
// follows the closing bracket. A '[' without a ']' is parsed as any host. The parts are written
// only by the constructor; a ParsedUrl is copied and assigned as a whole.
//
// The scheme "https", in any letter case, means TLS over the connection
// and the default port 443; every other scheme, whatever it says, is plain
// TCP with the default port 80.
#ifndef TUGLINE_URL_URL_H
#define TUGLINE_URL_URL_H

#include <cstdint>

#include "text/estring.h"

class ParsedUrl {
 public:
  // The ports of a URL that names none (DefaultPort()); never shown in
  // rebuilt text or the Host line.
  static constexpr int32_t kHttpPort = 80;
  static constexpr int32_t kHttpsPort = 443;

  // Parses a copy of text.
  explicit ParsedUrl(const Estring& text);

  // Scheme "://" [UserInfo "@"] HostName [":" PortNumber unless it is
  // DefaultPort()] Path.
  Estring ToString() const;

  bool IsHttps() const;
  // 443 for https, 80 for every other scheme.
  int32_t DefaultPort() const;

  Estring UserInfo;
  Estring HostName;
  int32_t PortNumber = kHttpPort;
  Estring Scheme;
  Estring Path;

 private:
  void Parse(Estring rest);
};

// Whether the host name begins with '[', so that it can only be an IPv6
// literal: one that is no IsIpv6Literal is an invalid host name.
bool IsBracketedHost(const Estring& host_name);

// The ':' that ends the host in host_part (host and port, no path): the
// first one, or for a host in brackets the first one after the closing
// bracket, as an IPv6 literal holds colons. -1 when there is none.
int32_t PortColon(const Estring& host_part);
// Whether the host name is "[" IPv6 address "]" (without a zone).
bool IsIpv6Literal(const Estring& host_name);
// The text to resolve or to check a certificate against: an IPv6 literal
// without its brackets, any other host name as it is.
Estring AddressText(const Estring& host_name);

// What console text shows in place of a password or credentials.
extern const char kPasswordMask[];

// ToString with the password (the text after the first ':' of UserInfo)
// replaced by a mask, for console lines.
Estring MaskedUrlText(const ParsedUrl& url);

// Where the user information of a URL text lies, found as the constructor
// finds it: from Start (after "scheme://", else 0) to End, the position of
// the '@' that ends it (-1 when the text has none). HasPassword: it holds a
// ':', so a password follows that ':'.
struct UserInfoSpan {
  int32_t Start = 0;
  int32_t End = -1;
  bool HasPassword = false;
};
UserInfoSpan FindUserInfo(const Estring& text);
// ToString without the user information, for text kept after the run.
Estring UrlTextWithoutUserInfo(const ParsedUrl& url);

// The same scheme, host (in any letter case) and port: credentials that go
// to one go to the other.
bool SameOrigin(const ParsedUrl& one, const ParsedUrl& other);

#endif  // TUGLINE_URL_URL_H
