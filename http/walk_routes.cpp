#include "http/walk_routes.h"

#include <utility>

#include "http/environment_proxy.h"
#include "url/url.h"

WalkRoutes::WalkRoutes(const Estring& typed_text, std::optional<Estring> given_proxy,
                       Credentials typed_origin_credentials)
    : typed_text_(typed_text),
      given_proxy_(std::move(given_proxy)),
      typed_origin_credentials_(std::move(typed_origin_credentials)) {}

// A --header field may carry a secret whatever its name, so a redirect to
// another origin drops them all, Authorization and Cookie among them.
Route WalkRoutes::RouteTo(const Estring& target_text) const {
  const ParsedUrl target(target_text);
  const Estring proxy_text =
      given_proxy_ ? *given_proxy_ : ProxyForTarget(target, ProxyVariablesOfEnvironment());
  Credentials credentials;
  if (SameOrigin(target, ParsedUrl(typed_text_))) credentials = typed_origin_credentials_;
  return Route(target_text, proxy_text, std::move(credentials));
}
