#include "http/walk_routes.h"

#include <utility>

WalkRoutes::WalkRoutes(const Estring& typed_text, std::optional<Estring> given_proxy,
                       Credentials typed_origin_credentials)
    : typed_text_(typed_text),
      typed_(typed_text),
      given_proxy_(std::move(given_proxy)),
      environment_(given_proxy_ ? ProxyVariables() : ProxyVariablesOfEnvironment()),
      typed_origin_credentials_(std::move(typed_origin_credentials)) {}

// A --header field may carry a secret whatever its name, so a redirect to
// another origin drops them all, Authorization and Cookie among them.
Route WalkRoutes::RouteTo(const Estring& target_text) const {
  const ParsedUrl target(target_text);
  const Estring proxy_text = given_proxy_ ? *given_proxy_ : ProxyForTarget(target, environment_);
  Credentials credentials;
  if (SameOrigin(target, typed_)) credentials = typed_origin_credentials_;
  return Route(target_text, proxy_text, std::move(credentials));
}
