#include "net/socket_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "net/platform_error.h"

namespace {

// The names stand for what the errno translation gives for each failure.
TEST(SocketCodes, NameWhatTheErrnoTableGives) {
  struct Case {
    int error;
    int code;
    const char* name;
  };
  const Case cases[] = {
      {EINTR, kInterrupted, "kInterrupted"},
      {EPIPE, kBrokenPipe, "kBrokenPipe"},
      {ENOTSOCK, kNotASocket, "kNotASocket"},
      {EOPNOTSUPP, kNotSupported, "kNotSupported"},
      {EADDRINUSE, kAddressInUse, "kAddressInUse"},
      {ECONNRESET, kConnectionReset, "kConnectionReset"},
      {ENOBUFS, kNoBufferSpace, "kNoBufferSpace"},
      {ETIMEDOUT, kTimedOut, "kTimedOut"},
      {ECONNREFUSED, kConnectionRefused, "kConnectionRefused"},
  };
  for (const Case& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.error), c.code) << c.name;
}

TEST(SocketCodes, QuestionsOfACode) {
  struct Case {
    int code;
    bool peer_close;
    bool ended_cleanly;
    bool wait_cut;
  };
  const Case cases[] = {
      {0, false, true, false},
      {kPeerClosed, true, true, false},
      {kTimedOut, false, false, true},
      {kInterrupted, false, false, true},
      {kConnectionReset, false, false, false},
      {kNotASocket, false, false, false},
      {kTlsError, false, false, false},
      {kPortOutOfRange, false, false, false},
      {kHostNotFound, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPeerClose(c.code), c.peer_close) << c.code;
    EXPECT_EQ(EndedCleanly(c.code), c.ended_cleanly) << c.code;
    EXPECT_EQ(IsWaitCut(c.code), c.wait_cut) << c.code;
  }
}

}  // namespace
