#include "url/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "text/ascii.h"

namespace {

// Decimal text to integer as atoi reads it: leading white space, one optional
// sign, the digits up to the first other byte, 0 when there are none. A value
// too big for 32 bits wraps around modulo 2^32 instead of overflowing.
int32_t DecimalToInt32(const char* text) {
  while (IsAsciiWhiteSpace(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint32_t value = 0;
  for (; IsAsciiDigit(*text); ++text) {
    value = value * 10u + static_cast<uint32_t>(*text - '0');
  }
  if (negative) value = 0u - value;
  if (value <= 0x7FFFFFFFu) return static_cast<int32_t>(value);
  return -static_cast<int32_t>(~value) - 1;
}

// The position of the ':' of a leading "scheme://", -1 when the text does
// not begin with one. A candidate with any byte other than an ASCII letter
// is no scheme.
int32_t SchemeColon(const Estring& text) {
  int32_t colon = text.Find(':');
  if (colon < 0) return -1;
  // A look at each byte: every URL of a list is parsed several times.
  for (int32_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return -1;
  }
  return text.Mid(static_cast<uint32_t>(colon), 3) == "://" ? colon : -1;
}

Estring ComposeUrlText(const ParsedUrl& url, const Estring& user_info) {
  Estring text = url.Scheme + "://";
  if (user_info.Length() > 0) {
    text += user_info;
    text += '@';
  }
  text += url.HostName;
  if (url.PortNumber != url.DefaultPort()) {
    text += ':';
    text += Estring::FromNumber(url.PortNumber);
  }
  text += url.Path;
  return text;
}

}  // namespace

ParsedUrl::ParsedUrl(const Estring& text) { Parse(text); }

// Scheme, then user information up to the last '@', then host and path at the
// first '/', then the port at the host's first ':'. Each step cuts rest.
void ParsedUrl::Parse(Estring rest) {
  int32_t colon = SchemeColon(rest);
  if (colon >= 0) {
    Scheme = rest.Left(colon);
    rest = rest.Mid(static_cast<uint32_t>(colon) + 3, 0);
  } else {
    Scheme = "http";
  }

  int32_t at = rest.FindLast('@');
  if (at >= 0) {
    UserInfo = rest.Left(at);
    rest = rest.Mid(static_cast<uint32_t>(at) + 1, 0);
  }

  Estring host_part = rest;
  int32_t slash = rest.Find('/');
  if (slash >= 0) {
    host_part = rest.Left(slash);
    Path = rest.Mid(static_cast<uint32_t>(slash), 0);
  }

  int32_t port_colon = PortColon(host_part);
  if (port_colon >= 0) {
    PortNumber = DecimalToInt32(host_part.Text() + port_colon + 1);
    HostName = host_part.Left(port_colon);
  } else {
    HostName = host_part;
    PortNumber = DefaultPort();
  }
}

// Estring compares without regard to letter case.
bool ParsedUrl::IsHttps() const { return Scheme == "https"; }

int32_t ParsedUrl::DefaultPort() const { return IsHttps() ? kHttpsPort : kHttpPort; }

Estring ParsedUrl::ToString() const { return ComposeUrlText(*this, UserInfo); }

int32_t PortColon(const Estring& host_part) {
  int32_t close = host_part.Find(']');
  if (host_part[0] != '[' || close < 0) return host_part.Find(':');
  int32_t colon = host_part.Mid(static_cast<uint32_t>(close), 0).Find(':');
  return colon < 0 ? -1 : close + colon;
}

bool IsBracketedHost(const Estring& host_name) { return host_name[0] == '['; }

bool IsIpv6Literal(const Estring& host_name) {
  uint32_t length = host_name.Length();
  if (length < 2 || !IsBracketedHost(host_name) ||
      host_name[static_cast<int32_t>(length - 1)] != ']') {
    return false;
  }
  in6_addr address;
  return inet_pton(AF_INET6, host_name.Mid(1, length - 2).Text(), &address) == 1;
}

Estring AddressText(const Estring& host_name) {
  if (!IsIpv6Literal(host_name)) return host_name;
  return host_name.Mid(1, host_name.Length() - 2);
}

const char kPasswordMask[] = "****";

Estring UrlTextWithoutUserInfo(const ParsedUrl& url) { return ComposeUrlText(url, ""); }

Estring MaskedUrlText(const ParsedUrl& url) {
  int32_t colon = url.UserInfo.Find(':');
  if (colon < 0) return url.ToString();
  return ComposeUrlText(url, url.UserInfo.Left(colon + 1) + kPasswordMask);
}

UserInfoSpan FindUserInfo(const Estring& text) {
  UserInfoSpan span;
  int32_t colon = SchemeColon(text);
  span.Start = colon >= 0 ? colon + 3 : 0;
  int32_t at = text.FindLast('@');
  if (at < span.Start) return span;
  span.End = at;
  int32_t password_colon =
      text.Mid(static_cast<uint32_t>(span.Start), static_cast<uint32_t>(at - span.Start)).Find(':');
  span.HasPassword = password_colon >= 0;
  return span;
}

bool SameOrigin(const ParsedUrl& one, const ParsedUrl& other) {
  return one.Scheme == other.Scheme && one.HostName == other.HostName &&
         one.PortNumber == other.PortNumber;
}
