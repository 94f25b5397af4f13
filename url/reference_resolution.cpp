#include "url/reference_resolution.h"

#include <string>

namespace {

// The work is done on std::string, whose slicing and appending do not
// measure the text again at each step; Estring stays the interface.
struct Parts {
  bool has_scheme = false;
  std::string scheme;
  bool has_authority = false;
  std::string authority;
  std::string path;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

Parts Split(const std::string& text) {
  Parts parts;
  size_t at = 0;
  size_t scheme_end = text.find_first_of(":/?#");
  if (scheme_end != std::string::npos && scheme_end > 0 && text[scheme_end] == ':') {
    parts.has_scheme = true;
    parts.scheme = text.substr(0, scheme_end);
    at = scheme_end + 1;
  }
  if (text.compare(at, 2, "//") == 0) {
    size_t authority_end = text.find_first_of("/?#", at + 2);
    if (authority_end == std::string::npos) authority_end = text.size();
    parts.has_authority = true;
    parts.authority = text.substr(at + 2, authority_end - at - 2);
    at = authority_end;
  }
  size_t path_end = text.find_first_of("?#", at);
  if (path_end == std::string::npos) path_end = text.size();
  parts.path = text.substr(at, path_end - at);
  at = path_end;
  if (at < text.size() && text[at] == '?') {
    size_t query_end = text.find('#', at);
    if (query_end == std::string::npos) query_end = text.size();
    parts.has_query = true;
    parts.query = text.substr(at + 1, query_end - at - 1);
    at = query_end;
  }
  if (at < text.size()) {
    parts.has_fragment = true;
    parts.fragment = text.substr(at + 1);
  }
  return parts;
}

std::string Join(const Parts& parts) {
  std::string text;
  if (parts.has_scheme) text += parts.scheme + ":";
  if (parts.has_authority) text += "//" + parts.authority;
  text += parts.path;
  if (parts.has_query) text += "?" + parts.query;
  if (parts.has_fragment) text += "#" + parts.fragment;
  return text;
}

// Whether the input from at onwards begins with start; the bytes are
// compared one by one, since start is at most four bytes long.
bool RestStartsWith(const std::string& input, size_t at, const char* start) {
  for (; *start != '\0'; ++start, ++at) {
    if (at >= input.size() || input[at] != *start) return false;
  }
  return true;
}

// Whether the input from at onwards is exactly rest.
bool RestIs(const std::string& input, size_t at, const char* rest) {
  return RestStartsWith(input, at, rest) &&
         input.size() - at == std::char_traits<char>::length(rest);
}

// Removes the last segment of output and the '/' before it, if any. Each
// byte of output is appended once and removed at most once, so the search
// from the end costs no more than the appending did.
void DropLastSegment(std::string& output) {
  size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// The loop of RFC 3986 section 5.2.4, steps A to E. The input buffer is the
// rest of input from at: moving at forward consumes it, so the text is
// walked once instead of being shifted down at every step. Where the steps
// replace the input by "/", the "/" is the last thing the loop would append.
std::string RemoveDots(const std::string& input) {
  std::string output;
  size_t at = 0;
  while (at < input.size()) {
    if (RestStartsWith(input, at, "../")) {
      at += 3;
    } else if (RestStartsWith(input, at, "./") || RestStartsWith(input, at, "/./")) {
      // "./" goes, "/./" becomes "/": both lose their first two bytes.
      at += 2;
    } else if (RestIs(input, at, "/.")) {
      output += '/';
      break;
    } else if (RestStartsWith(input, at, "/../")) {
      at += 3;
      DropLastSegment(output);
    } else if (RestIs(input, at, "/..")) {
      DropLastSegment(output);
      output += '/';
      break;
    } else if (RestIs(input, at, ".") || RestIs(input, at, "..")) {
      break;
    } else {
      size_t segment_end = input.find('/', at + 1);
      if (segment_end == std::string::npos) segment_end = input.size();
      output.append(input, at, segment_end - at);
      at = segment_end;
    }
  }
  return output;
}

// RFC 3986 section 5.2.3.
std::string Merge(const Parts& base, const std::string& reference_path) {
  if (base.has_authority && base.path.empty()) return "/" + reference_path;
  size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return reference_path;
  return base.path.substr(0, slash + 1) + reference_path;
}

Parts Resolve(const Parts& base, const Parts& reference) {
  Parts target;
  if (reference.has_scheme) {
    target = reference;
    target.path = RemoveDots(reference.path);
    return target;
  }
  target.has_scheme = base.has_scheme;
  target.scheme = base.scheme;
  target.has_fragment = reference.has_fragment;
  target.fragment = reference.fragment;
  if (reference.has_authority) {
    target.has_authority = true;
    target.authority = reference.authority;
    target.path = RemoveDots(reference.path);
    target.has_query = reference.has_query;
    target.query = reference.query;
    return target;
  }
  target.has_authority = base.has_authority;
  target.authority = base.authority;
  if (reference.path.empty()) {
    target.path = base.path;
    const Parts& query_source = reference.has_query ? reference : base;
    target.has_query = query_source.has_query;
    target.query = query_source.query;
    return target;
  }
  target.path = RemoveDots(reference.path[0] == '/' ? reference.path : Merge(base, reference.path));
  target.has_query = reference.has_query;
  target.query = reference.query;
  return target;
}

}  // namespace

UriParts SplitUriReference(const Estring& text) {
  Parts split = Split(text.Text());
  UriParts parts;
  parts.HasScheme = split.has_scheme;
  parts.Scheme = split.scheme.c_str();
  parts.HasAuthority = split.has_authority;
  parts.Authority = split.authority.c_str();
  parts.Path = split.path.c_str();
  parts.HasQuery = split.has_query;
  parts.Query = split.query.c_str();
  parts.HasFragment = split.has_fragment;
  parts.Fragment = split.fragment.c_str();
  return parts;
}

Estring JoinUriParts(const UriParts& parts) {
  Parts joined;
  joined.has_scheme = parts.HasScheme;
  joined.scheme = parts.Scheme.Text();
  joined.has_authority = parts.HasAuthority;
  joined.authority = parts.Authority.Text();
  joined.path = parts.Path.Text();
  joined.has_query = parts.HasQuery;
  joined.query = parts.Query.Text();
  joined.has_fragment = parts.HasFragment;
  joined.fragment = parts.Fragment.Text();
  return Join(joined).c_str();
}

Estring RemoveDotSegments(const Estring& path) { return RemoveDots(path.Text()).c_str(); }

Estring ResolveReference(const Estring& base, const Estring& reference) {
  return Join(Resolve(Split(base.Text()), Split(reference.Text()))).c_str();
}
