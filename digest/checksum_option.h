// The value of --checksum ALG:HEX: the digest the user expects of the whole
// output file. ALG is sha256 or sha512 in any letter case; HEX is the digest
// in hexadecimal digits of any case, exactly as many as the algorithm has
// (64 or 128), with nothing around them.
//
// The parse is a plain value: either the expected digest, or what is wrong
// with the value, which the run writes on its error line before it ends with
// exit status 1 (without a connection and without a file); a list file's
// line says it after its line number.
#ifndef TUGLINE_DIGEST_CHECKSUM_OPTION_H
#define TUGLINE_DIGEST_CHECKSUM_OPTION_H

#include "digest/digest_value.h"
#include "text/estring.h"

struct ChecksumOption {
  DigestValue Expected;  // meaningful when Valid()
  Estring Problem;       // "--checksum wants ...", empty when Valid()

  bool Valid() const { return Problem.Length() == 0; }
  // "Error: " and the problem: the line of a value on the command line.
  Estring ErrorLine() const { return "Error: " + Problem; }
};

// text is the option's value as typed; null counts as empty.
ChecksumOption ParseChecksumOption(const char* text);

#endif  // TUGLINE_DIGEST_CHECKSUM_OPTION_H
