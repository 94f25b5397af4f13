// The digests a server names for its answer in a Repr-Digest or a
// Content-Digest field (RFC 9530): a structured-field dictionary (RFC 8941)
// such as `sha-256=:BASE64:, sha-512=:BASE64:`, whose values are byte
// sequences in Base64 between colons.
//
// The parse is forgiving by member, not by field: a member that is not a
// well-formed digest of a known algorithm (an unknown key such as `md5` or
// `SHA-256`, keys being lower case; a value that is not a byte sequence;
// Base64 that is not strict; a digest of the wrong length; broken syntax) is
// skipped, and the members around it still count. Parameters after ';' are
// ignored, white space around members is allowed, and of several digests
// under one key the last counts. Missing '=' padding is completed, as RFC
// 8941 asks of a parser. A field sent on several lines is one field when its
// values are joined with ", ".
#ifndef TUGLINE_DIGEST_REPR_DIGEST_H
#define TUGLINE_DIGEST_REPR_DIGEST_H

#include "digest/digest_value.h"

struct ServerDigests {
  DigestValue Sha256;  // Empty() when the field names none
  DigestValue Sha512;

  bool Empty() const { return Sha256.Empty() && Sha512.Empty(); }
};

// header_value is the field's value without its name; null counts as empty.
ServerDigests ParseReprDigest(const char* header_value);

#endif  // TUGLINE_DIGEST_REPR_DIGEST_H
