// URI references as RFC 3986 reads them: splitting one into its five parts,
// joining the parts again, removing dot segments from a path, and resolving
// a reference (a redirect's Location, say) against the URL it came from.
//
// Pure functions on texts: nothing is decoded, encoded or changed in case,
// nothing is checked beyond what the splitting needs, and none of them can
// fail. A part that is absent differs from one that is present and empty:
// "http://a/b?" has an empty query, "http://a/b" none.
#ifndef TUGLINE_URL_REFERENCE_RESOLUTION_H
#define TUGLINE_URL_REFERENCE_RESOLUTION_H

#include "text/estring.h"

struct UriParts {
  bool HasScheme = false;
  Estring Scheme;  // without its ':'
  bool HasAuthority = false;
  Estring Authority;  // without its "//": [user information "@"] host [":" port]
  Estring Path;       // may be empty, never absent
  bool HasQuery = false;
  Estring Query;  // without its '?'
  bool HasFragment = false;
  Estring Fragment;  // without its '#'
};

// The split of RFC 3986 appendix B: the scheme up to the first ':' when no
// '/', '?' or '#' comes before it, the authority after "//" up to the next
// '/', '?' or '#', the path up to the first '?' or '#', the query up to the
// first '#', and the fragment.
UriParts SplitUriReference(const Estring& text);

// The reverse of the split (RFC 3986 section 5.3): each part present is
// written with its delimiter.
Estring JoinUriParts(const UriParts& parts);

// RFC 3986 section 5.2.4: "." and ".." segments removed from a path, a ".."
// taking the segment before it along; a ".." at the top is dropped.
Estring RemoveDotSegments(const Estring& path);

// The target URI of reference against base (RFC 3986 section 5.2.2, the
// strict reading: a reference with a scheme of its own is absolute even when
// that scheme is the base's). base should hold a scheme, as an absolute URL
// does; the fragment of reference, if any, is kept.
Estring ResolveReference(const Estring& base, const Estring& reference);

#endif  // TUGLINE_URL_REFERENCE_RESOLUTION_H
