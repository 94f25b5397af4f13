#include "http/environment_proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "net/net_tcp_socket.h"
#include "text/ascii.h"

namespace {

// Trimmed, as a value pasted or quoted with a space around it names the
// same proxy: "http_proxy= http://p:3128" would be the host " http" else.
Estring Variable(const char* name) {
  const char* value = std::getenv(name);
  return Estring(value != nullptr ? value : "").Trim();
}

// The first of the two that is set and not only white space.
Estring EitherVariable(const char* first, const char* second) {
  Estring value = Variable(first);
  return value.Length() > 0 ? value : Variable(second);
}

// The host name and an entry, both without the brackets of an IPv6 literal
// and without a final dot.
Estring Comparable(const Estring& name) {
  Estring text = AddressText(name);
  uint32_t length = text.Length();
  if (length > 0 && text[static_cast<int32_t>(length - 1)] == '.') return text.Left(length - 1);
  return text;
}

// An IPv4 or IPv6 address in its binary form, for texts that write one
// address in two ways ("::1" and "0:0::1").
struct Address {
  int Family = AF_UNSPEC;
  unsigned char Bytes[16] = {};
};

Address AddressOf(const Estring& text) {
  Address address;
  static const int kFamilies[] = {AF_INET, AF_INET6};
  for (int family : kFamilies) {
    if (inet_pton(family, text.Text(), address.Bytes) == 1) {
      address.Family = family;
      break;
    }
  }
  return address;
}

// An address matches only the same address: the subdomain rule of names
// would let "1" match "127.0.0.1".
bool SameAddress(const Address& host, const Estring& entry) {
  const Address other = AddressOf(Comparable(entry));
  return other.Family == host.Family &&
         std::memcmp(other.Bytes, host.Bytes, sizeof host.Bytes) == 0;
}

// Whether the first `bits` bits of the two addresses agree.
bool SamePrefix(const unsigned char* one, const unsigned char* other, uint32_t bits) {
  const uint32_t whole = bits / 8;
  if (std::memcmp(one, other, whole) != 0) return false;
  const uint32_t rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return ((one[whole] ^ other[whole]) & mask) == 0;
}

// The number that one to `most` digits write, -1 for any other text: "",
// "+8", " 8" and a number too long to hold are no number at all.
int32_t Decimal(const Estring& digits, uint32_t most) {
  const uint32_t length = digits.Length();
  if (length == 0 || length > most) return -1;
  int32_t value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = digits[static_cast<int32_t>(i)];
    if (!IsAsciiDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A block "address/bits" holds only addresses, as a name is never resolved
// here; a block that is no block (prefix longer than the family's
// addresses, garbage) holds none.
bool InBlock(const Address& host, const Estring& block) {
  const int32_t slash = block.Find('/');
  const Address network = AddressOf(AddressText(block.Left(slash)));
  const int32_t bits = Decimal(block.Mid(static_cast<uint32_t>(slash) + 1, 0), 3);
  const int32_t family_bits = network.Family == AF_INET ? 32 : 128;
  if (network.Family != host.Family || bits < 0 || bits > family_bits) return false;
  return SamePrefix(host.Bytes, network.Bytes, static_cast<uint32_t>(bits));
}

// A name matches itself and its subdomains, with or without a leading dot.
bool NameMatches(const Estring& host, Estring entry) {
  if (entry[0] == '.') entry = entry.Mid(1, 0);
  entry = Comparable(entry);
  if (entry.Length() == 0 || entry.Length() > host.Length()) return false;
  if (entry.Length() == host.Length()) return host == entry;
  // A subdomain: the host ends in "." and the entry.
  uint32_t start = host.Length() - entry.Length();
  return host[static_cast<int32_t>(start - 1)] == '.' && host.Right(entry.Length()) == entry;
}

bool HostMatches(const Estring& host, const Estring& entry) {
  const Address address = AddressOf(host);
  const bool is_address = address.Family != AF_UNSPEC;
  if (entry.Find('/') >= 0) return is_address && InBlock(address, entry);
  return is_address ? SameAddress(address, entry) : NameMatches(host, entry);
}

// The ':' before an entry's port, -1 when it names none. An IPv6 address
// holds colons of its own, so it names a port only in brackets
// ("[::1]:8080"); "::1:8080" is one address.
int32_t EntryPortColon(const Estring& entry) {
  if (entry[0] == '[') return PortColon(entry);
  const int32_t colon = entry.Find(':');
  return colon == entry.FindLast(':') ? colon : -1;
}

// A port in digits only, 1 to 65535; -1 for any other text, which no
// target's port equals.
int32_t EntryPort(const Estring& digits) {
  const int32_t port = Decimal(digits, 5);
  return IsConnectablePort(port) ? port : -1;
}

// An entry with a port lets only that port of its hosts go direct.
bool EntryMatches(const Estring& host, int32_t port, const Estring& entry) {
  if (entry == "*") return true;
  const int32_t colon = EntryPortColon(entry);
  if (colon < 0) return HostMatches(host, entry);
  return EntryPort(entry.Mid(static_cast<uint32_t>(colon) + 1, 0)) == port &&
         HostMatches(host, entry.Left(colon));
}

}  // namespace

ProxyVariables ProxyVariablesOfEnvironment() {
  ProxyVariables variables;
  variables.HttpProxy = Variable("http_proxy");
  variables.HttpsProxy = EitherVariable("https_proxy", "HTTPS_PROXY");
  variables.NoProxy = EitherVariable("no_proxy", "NO_PROXY");
  return variables;
}

bool GoesDirect(const ParsedUrl& target, const Estring& no_proxy) {
  const Estring host = Comparable(target.HostName);
  Estring rest = no_proxy;
  for (;;) {
    int32_t comma = rest.Find(',');
    Estring entry = (comma < 0 ? rest : rest.Left(comma)).Trim();
    if (EntryMatches(host, target.PortNumber, entry)) return true;
    if (comma < 0) return false;
    rest = rest.Mid(static_cast<uint32_t>(comma) + 1, 0);
  }
}

Estring ProxyForTarget(const ParsedUrl& target, const ProxyVariables& variables) {
  const Estring& proxy = target.IsHttps() ? variables.HttpsProxy : variables.HttpProxy;
  if (proxy.Length() == 0 || GoesDirect(target, variables.NoProxy)) return "";
  return proxy;
}
