#include "http/environment_proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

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

bool EntryMatches(const Estring& host, Estring entry) {
  if (entry == "*") return true;
  const Address host_address = AddressOf(host);
  if (host_address.Family != AF_UNSPEC) return SameAddress(host_address, entry);
  if (entry[0] == '.') entry = entry.Mid(1, 0);
  entry = Comparable(entry);
  if (entry.Length() == 0 || entry.Length() > host.Length()) return false;
  if (entry.Length() == host.Length()) return host == entry;
  // A subdomain: the host ends in "." and the entry.
  uint32_t start = host.Length() - entry.Length();
  return host[static_cast<int32_t>(start - 1)] == '.' && host.Right(entry.Length()) == entry;
}

}  // namespace

ProxyVariables ProxyVariablesOfEnvironment() {
  ProxyVariables variables;
  variables.HttpProxy = Variable("http_proxy");
  variables.HttpsProxy = EitherVariable("https_proxy", "HTTPS_PROXY");
  variables.NoProxy = EitherVariable("no_proxy", "NO_PROXY");
  return variables;
}

bool GoesDirect(const Estring& host_name, const Estring& no_proxy) {
  const Estring host = Comparable(host_name);
  Estring rest = no_proxy;
  for (;;) {
    int32_t comma = rest.Find(',');
    Estring entry = (comma < 0 ? rest : rest.Left(comma)).Trim();
    if (EntryMatches(host, entry)) return true;
    if (comma < 0) return false;
    rest = rest.Mid(static_cast<uint32_t>(comma) + 1, 0);
  }
}

Estring ProxyForTarget(const Url& target, const ProxyVariables& variables) {
  const Estring& proxy = target.IsHttps() ? variables.HttpsProxy : variables.HttpProxy;
  if (proxy.Length() == 0 || GoesDirect(target.HostName, variables.NoProxy)) return "";
  return proxy;
}
