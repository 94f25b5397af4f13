/*
 * Works out where a redirect leads and whether it may be followed. NextRedirectStep sorts out
 * answers that are no redirect, has RedirectTarget build the next target as text, then weighs its
 * scheme and the hop count. No state is kept between calls: the caller passes the count and the
 * target that answered, and hands NextTarget back as that target on the next hop.
 */
#include "http/redirect.h"

#include <string>

#include "url/reference_resolution.h"
#include "url/url.h"

namespace {

bool IsRedirect(const ResponseHead& response) {
  // A block that was cut may have ended inside the Location, which would then name another place.
  if (response.HeadersCut || response.Location == "") return false;
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    if (response.StatusCode == code) return true;
  }
  return false;
}

Estring WithAtEncoded(const Estring& text) {
  // Built in a std::string: appending to an Estring measures it each time.
  std::string encoded;
  for (const char* c = text.Text(); *c != '\0'; ++c) {
    if (*c == '@') {
      encoded += "%40";
    } else {
      encoded += *c;
    }
  }
  return Estring(encoded.c_str());
}

}  // namespace

RedirectDecision NextRedirectStep(const ResponseHead& response, int redirects_followed,
                                  const Estring& typed_text, const Estring& answered_text) {
  RedirectDecision decision;
  // The order decides: an ftp target is kNone even after 20 hops, and a downgrade is refused
  // whatever the count.
  if (!IsRedirect(response) ||
      !RedirectTarget(typed_text, answered_text, response.Location, decision.NextTarget)) {
    decision.Step = RedirectStep::kNone;
  } else if (ParsedUrl(answered_text).IsHttps() && !ParsedUrl(decision.NextTarget).IsHttps()) {
    decision.Step = RedirectStep::kRefusedDowngrade;
  } else {
    // With a limit of 20, a count of 19 still follows and a count of 20 does not.
    decision.Step =
        redirects_followed < kMaxRedirects ? RedirectStep::kFollow : RedirectStep::kTooMany;
  }
  return decision;
}

bool RedirectTarget(const Estring& typed_text, const Estring& answered_text,
                    const Estring& location, Estring& next_target) {
  // The base loses its user information here, so a relative Location can't inherit credentials
  // from the last hop; the typed ones return only through SameOrigin below.
  UriParts target = SplitUriReference(
      ResolveReference(UrlTextWithoutUserInfo(ParsedUrl(answered_text)), location));
  bool web_scheme = target.Scheme == "http" || target.Scheme == "https";
  if (!target.HasScheme || !web_scheme || !target.HasAuthority) return false;
  // After the encoding below the authority holds the only '@' of the text,
  // so its last one ends the user information, as in the URL parse.
  int32_t at = target.Authority.FindLast('@');
  // Without an '@', at is -1: the user information is empty and the host starts at 0. The count of
  // 0 given to Mid takes the rest of the text.
  Estring own_user_info = target.Authority.Left(at < 0 ? 0 : at);
  Estring host_and_port = target.Authority.Mid(static_cast<uint32_t>(at + 1), 0);
  // An empty port is the default one, which the URL parse would take for 0.
  int32_t port_colon = PortColon(host_and_port);
  bool empty_port =
      port_colon >= 0 && host_and_port.Mid(static_cast<uint32_t>(port_colon + 1), 0) == "";
  if (empty_port) host_and_port = host_and_port.Left(port_colon);
  Estring rest = host_and_port + (target.Path == "" ? Estring("/") : WithAtEncoded(target.Path));
  if (target.HasQuery) rest += "?" + WithAtEncoded(target.Query);
  Estring scheme_part = target.Scheme + "://";
  ParsedUrl next(scheme_part + rest);
  if (next.HostName == "") return false;

  Estring user_info = own_user_info;
  if (user_info == "") {
    ParsedUrl typed(typed_text);
    if (SameOrigin(next, typed)) user_info = typed.UserInfo;
  }
  // Written only after the last check, so a false return leaves next_target as it was.
  next_target = scheme_part + (user_info == "" ? Estring() : user_info + "@") + rest;
  return true;
}

bool RefusesExpiredLink(const Estring& status) {
  return status == "401" || status == "403" || status == "410";
}
