// WalkRoutes: how each target of a walk from the URL typed through its
// redirects becomes the Route of its request, the same for the run's own
// hops and for a walk that a further connection of --connections makes
// again once the target of a redirect refused it.
//
// Through a proxy: the one of -p when it was given (even an empty one),
// else the one the environment (read once, with the routes) names for that
// target, as a redirect may change its scheme or host. The credentials
// beyond the URL (--header, the netrc login) go only to the origin of the
// URL typed: a hop to another origin carries none of them. A plain value,
// cheap to copy and safe to read from several threads.
#ifndef TUGLINE_HTTP_WALK_ROUTES_H
#define TUGLINE_HTTP_WALK_ROUTES_H

#include <optional>

#include "http/credentials.h"
#include "http/environment_proxy.h"
#include "http/request.h"
#include "text/estring.h"
#include "url/url.h"

class WalkRoutes {
 public:
  // given_proxy: the text of -p, std::nullopt without it.
  WalkRoutes(const Estring& typed_text, std::optional<Estring> given_proxy,
             Credentials typed_origin_credentials);

  const Estring& TypedText() const { return typed_text_; }
  Route RouteTo(const Estring& target_text) const;

 private:
  Estring typed_text_;
  ParsedUrl typed_;  // typed_text_, parsed once for every hop's origin
  std::optional<Estring> given_proxy_;
  // Without -p: the environment's, read once for every hop.
  ProxyVariables environment_;
  Credentials typed_origin_credentials_;
};

#endif  // TUGLINE_HTTP_WALK_ROUTES_H
