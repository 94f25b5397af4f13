// The value of --checksum ALG:HEX: the digest the user expects of the whole
// output file. ALG is sha256 or sha512 in any letter case; HEX is the digest
// in hexadecimal digits of any case, exactly as many as the algorithm has
// (64 or 128), with nothing around them.
//
// The parse is a plain value: either the expected digest, or the usage error
// line that the run writes before it ends with exit status 1 (without a
// connection and without a file).
#ifndef TUGLINE_DIGEST_CHECKSUM_OPTION_H
#define TUGLINE_DIGEST_CHECKSUM_OPTION_H

#include "digest/digest_value.h"
#include "text/estring.h"

struct ChecksumOption {
  DigestValue Expected;  // meaningful when Valid()
  Estring ErrorLine;     // "Error: --checksum wants ...", empty when Valid()

  bool Valid() const { return ErrorLine.Length() == 0; }
};

// text is the option's value as typed; null counts as empty.
ChecksumOption ParseChecksumOption(const char* text);

#endif  // TUGLINE_DIGEST_CHECKSUM_OPTION_H
