// The proxy that the environment names, for a run that names none with -p.
//
// As curl, wget and most Unix tools read them: http_proxy for http targets
// (lower case only: CGI servers set HTTP_PROXY from a request's "Proxy:"
// header, so a program run by one must not trust it), https_proxy or else
// HTTPS_PROXY for https targets, and no_proxy or else NO_PROXY for the
// targets that go direct. White space around a value is not part of it, and
// a variable that is set but empty (or only white space) counts as unset.
// The value is a proxy URL as -p takes it: one without a scheme is http.
#ifndef TUGLINE_HTTP_ENVIRONMENT_PROXY_H
#define TUGLINE_HTTP_ENVIRONMENT_PROXY_H

#include "text/estring.h"
#include "url/url.h"

// The values of the variables that matter, trimmed, empty when unset.
struct ProxyVariables {
  Estring HttpProxy;   // http_proxy
  Estring HttpsProxy;  // https_proxy, else HTTPS_PROXY
  Estring NoProxy;     // no_proxy, else NO_PROXY
};

// Reads them from the process's environment.
ProxyVariables ProxyVariablesOfEnvironment();

// Whether no_proxy sends the target direct: it is a comma-separated list
// whose entries (white space around them ignored) are
// - "*" for every target;
// - a host name that matches the host and its subdomains, with or without
//   a leading dot ("example.com" and ".example.com" both match
//   "files.example.com"), without regard to case;
// - an IP address that matches itself ("::1" or "[::1]" for the IPv6
//   literal "[::1]");
// - a CIDR block ("10.0.0.0/8", "fd00::/8") that matches the IP literals in
//   it, never a name, as nothing is resolved here; one whose prefix is longer
//   than its addresses or is no number matches nothing;
// - any of these but "*" followed by ":port", which matches only targets
//   whose port (80 or 443 when the URL names none) is that one. An IPv6
//   address takes a port only in brackets: "[::1]:8080", as "::1:8080" is
//   itself an address.
bool GoesDirect(const ParsedUrl& target, const Estring& no_proxy);

// The proxy URL text for the target, "" when it goes direct: the https
// variable for an https target, the http one for every other scheme.
Estring ProxyForTarget(const ParsedUrl& target, const ProxyVariables& variables);

#endif  // TUGLINE_HTTP_ENVIRONMENT_PROXY_H
