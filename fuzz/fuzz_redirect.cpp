// Reference resolution and the target of a redirect on any pair of texts:
// the input up to its first line feed is the URL typed (and the one that
// answered), the rest up to the next line feed or zero byte the Location.
//
// Invariants besides surviving every input:
//   - a resolved path that came from the reference holds no "." or ".."
//     segment, and resolving such a result (with its scheme and authority)
//     again against anything gives it back unchanged;
//   - a followed target is an http or https URL without a fragment, and the
//     URL parse finds in it the host and port that the resolution found;
//   - the target carries user information only when the Location held its
//     own, or when it has the typed URL's origin and the typed URL's.
// Texts are compared byte by byte: Estring's own comparison ignores case.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "http/redirect.h"
#include "text/estring.h"
#include "url/reference_resolution.h"
#include "url/url.h"

namespace {

bool HasDotSegment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

void CheckResolution(const Estring& base, const Estring& location) {
  Estring resolved = ResolveReference(base, location);
  UriParts parts = SplitUriReference(resolved);
  if (SplitUriReference(location).Path == "") return;
  std::string path = parts.Path.Text();
  FuzzCheck(!HasDotSegment(path), "a path from the reference holds no dot segment");
  // Without an authority a path may begin with "//", which a second split
  // takes for one.
  if (!parts.HasScheme || !parts.HasAuthority) return;
  FuzzCheck(std::string(ResolveReference("http://other/x/y", resolved).Text()) == resolved.Text(),
            "an absolute result resolves to itself");
}

// The authority's host and port as the resolution found them: after the last
// '@', split at the first ':', or for a host in brackets at the first ':'
// after the first ']' (an IPv6 literal holds colons).
void HostAndPort(const Estring& authority, std::string& host, std::string& port) {
  std::string text = authority.Text();
  std::size_t at = text.rfind('@');
  if (at != std::string::npos) text = text.substr(at + 1);
  std::size_t close = text.find(']');
  bool bracketed = !text.empty() && text[0] == '[' && close != std::string::npos;
  std::size_t colon = bracketed ? text.find(':', close) : text.find(':');
  host = text.substr(0, colon);
  port = colon == std::string::npos ? "" : text.substr(colon + 1);
}

void CheckTarget(const Estring& typed_text, const Estring& location) {
  Estring target;
  if (!RedirectTarget(typed_text, typed_text, location, target)) return;
  ParsedUrl next(target);
  ParsedUrl typed(typed_text);
  FuzzCheck(next.Scheme == "http" || next.Scheme == "https", "the target is http or https");

  // The typed user information may hold a '/' or a '#' and so end an
  // authority early: the rest is looked at without it.
  std::string without_user_info = target.Text();
  if (next.UserInfo != "")
    without_user_info.erase(next.Scheme.Length() + 3, next.UserInfo.Length() + 1);
  FuzzCheck(without_user_info.find('#') == std::string::npos, "the target has no fragment");
  UriParts split = SplitUriReference(without_user_info.c_str());
  std::string host;
  std::string port;
  HostAndPort(split.Authority, host, port);
  FuzzCheck(host == next.HostName.Text(), "the URL parse finds the resolved host");
  ParsedUrl port_only(Estring(("http://h:" + port + "/").c_str()));
  FuzzCheck(port.empty() ? next.PortNumber == next.DefaultPort()
                         : next.PortNumber == port_only.PortNumber,
            "the URL parse finds the resolved port");

  if (next.UserInfo == "") return;
  // Against a base without user information, any in the result is the
  // Location's own.
  Estring location_authority = SplitUriReference(ResolveReference("http://h/", location)).Authority;
  int32_t own_at = location_authority.FindLast('@');
  bool own =
      own_at > 0 && std::string(next.UserInfo.Text()) == location_authority.Left(own_at).Text();
  bool typed_origin = next.Scheme == typed.Scheme && next.HostName == typed.HostName &&
                      next.PortNumber == typed.PortNumber &&
                      std::string(next.UserInfo.Text()) == typed.UserInfo.Text();
  FuzzCheck(own || typed_origin,
            "user information is the Location's own or the typed one at the typed origin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.c_str();
  std::size_t line_end = input.find('\n');
  std::string typed = input.substr(0, line_end);
  std::string location = line_end == std::string::npos ? "" : input.substr(line_end + 1);
  location = location.substr(0, location.find('\n'));

  ParsedUrl typed_url(Estring(typed.c_str()));
  CheckResolution(typed_url.Scheme + "://" + typed_url.HostName + typed_url.Path,
                  Estring(location.c_str()));
  CheckTarget(Estring(typed.c_str()), Estring(location.c_str()));
  return 0;
}
