#include "console/error_lines.h"

#include <gtest/gtest.h>

#include "net/socket_codes.h"

namespace {

TEST(SocketFailureWords, NameTheFailureAsAUserSaysIt) {
  const struct {
    int code;
    const char* words;
  } cases[] = {
      {kConnectionRefused, "connection refused"},
      {kHostNotFound, "host not found"},
      {kHostWithoutAddress, "host not found"},
      {kNetworkUnreachable, "network unreachable"},
      {kTimedOut, "connection timed out"},
      {kConnectionReset, "connection reset"},
      {kHostUnreachable, "host unreachable"},
      {kBrokenPipe, "connection closed while sending"},
      {kPortOutOfRange, "port outside 1 to 65535"},
      // Codes without words of their own read as the socket table says, in
      // the middle of a sentence.
      {kNoBufferSpace, "no buffer space available"},
      {20005, "socket Error 20005"},
  };
  for (const auto& c : cases) EXPECT_STREQ(SocketFailureWords(c.code).Text(), c.words) << c.code;
}

}  // namespace
