// Digests by coreutils' own tools (sha256sum, sha512sum), to check the
// program's against: a value the test did not compute with the code it
// tests.
#ifndef TUGLINE_TESTING_TOOL_DIGEST_H
#define TUGLINE_TESTING_TOOL_DIGEST_H

#include <string>

// The hexadecimal digest of the file at path by coreutils' tool ("sha256"
// or "sha512"); "" when it cannot be run.
std::string ToolDigest(const std::string& algorithm, const std::string& path);

// The digest of bytes, through a file of the test's.
std::string ToolDigestOf(const std::string& algorithm, const std::string& bytes);

#endif  // TUGLINE_TESTING_TOOL_DIGEST_H
