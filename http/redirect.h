// Following redirects ("-L"): which answers are followed, where the next
// request goes and whose credentials go with it.
//
// An answer 301, 302, 303, 307 or 308 whose header block arrived whole with a
// Location that is not empty is a redirect. Its Location is resolved against
// the target that answered (RFC 3986); when that names an http or https URL
// with a host, the redirect is followed, at most kMaxRedirects times in a
// run, except from https to http: what the run asked to get over TLS is
// never asked for in the clear, so that redirect ends the run instead. This program only sends GET
// and HEAD, which all five keep (a 303 asks for GET, and HEAD stays HEAD), so every hop sends the
// method of the first.
//
// The typed URL's credentials go only to its own origin: the same scheme,
// host (in any letter case) and port. A Location that holds user information
// of its own sends that one; any other hop carries none.
#ifndef TUGLINE_HTTP_REDIRECT_H
#define TUGLINE_HTTP_REDIRECT_H

#include "http/response_head.h"
#include "text/estring.h"

constexpr int kMaxRedirects = 20;

enum class RedirectStep {
  kNone,              // no redirect to follow: the answer is handled as any other
  kFollow,            // NextTarget names the target of the next request
  kTooMany,           // a redirect to follow, but kMaxRedirects were followed already
  kRefusedDowngrade,  // a redirect from an https target to an http one
};

struct RedirectDecision {
  RedirectStep Step = RedirectStep::kNone;
  Estring NextTarget;  // where the redirect leads, when it names a target
};

// What -L does with an answer read from answered_text, the target of the
// request (with a proxy, the target, not the proxy); typed_text is the URL
// of the command line, redirects_followed the hops made so far.
RedirectDecision NextRedirectStep(const ResponseHead& response, int redirects_followed,
                                  const Estring& typed_text, const Estring& answered_text);

// The target text of the request that follows a redirect to location from
// answered_text: "scheme://" [user information "@"] host [":" port] path
// [query], with an empty port left out, an empty path sent as "/", the
// fragment left out (it is never sent),
// and each '@' of the path and query written "%40", so that the URL parse,
// which ends the user information at the last '@' of the text, finds the
// host the resolution found. False when the resolved Location has a scheme
// other than http or https (in any letter case) or no host.
bool RedirectTarget(const Estring& typed_text, const Estring& answered_text,
                    const Estring& location, Estring& next_target);

// Whether an answer of this status from the target of a redirect may be
// the refusal of a signed link that expired (a presigned URL, a CDN token):
// a 401, a 403 or a 410. A new walk from the URL typed gets a fresh link.
bool RefusesExpiredLink(const Estring& status);

#endif  // TUGLINE_HTTP_REDIRECT_H
