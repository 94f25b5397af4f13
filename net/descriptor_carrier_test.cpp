// DescriptorCarrier on both ends of a non-blocking Unix socket pair: every
// answer a descriptor can give one attempt, with SIGPIPE left at its default
// so that a send that raised it would end the test.
#include "net/descriptor_carrier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/socket_codes.h"
#include "testing/sigpipe_disposition.h"

namespace {

// The two ends: the carrier's and its peer's; each closed once.
class SocketPair {
 public:
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~SocketPair() {
    for (int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int Own() const { return ends_[0]; }
  int Peer() const { return ends_[1]; }
  void ClosePeer() {
    close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

void PeerSends(SocketPair& pair) { ASSERT_EQ(send(pair.Peer(), "abc", 3, 0), 3); }

void PeerCloses(SocketPair& pair) { pair.ClosePeer(); }

// A Unix socket that closes with bytes unread resets its peer.
void PeerResets(SocketPair& pair) {
  ASSERT_EQ(send(pair.Own(), "x", 1, 0), 1);
  pair.ClosePeer();
}

void OwnBufferFills(SocketPair& pair) {
  const std::string block(65536, 'f');
  while (send(pair.Own(), block.data(), block.size(), MSG_NOSIGNAL) > 0) {
  }
}

void Nothing(SocketPair&) {}

TEST(DescriptorCarrierTest, EachAttemptMovesBytesAsksForAWaitOrFails) {
  SigpipeDisposition sigpipe(SIG_DFL);
  struct Case {
    const char* name;
    void (*before)(SocketPair& pair);
    bool write;
    int code;
    int32_t moved;
    TlsWait wait;
  };
  const Case cases[] = {
      {"read, bytes waiting", PeerSends, false, 0, 3, TlsWait::kNone},
      {"read, nothing yet", Nothing, false, 0, 0, TlsWait::kReadable},
      {"read, peer closed", PeerCloses, false, kPeerClosed, 0, TlsWait::kNone},
      {"read, peer reset", PeerResets, false, kConnectionReset, 0, TlsWait::kNone},
      {"write, room", Nothing, true, 0, 3, TlsWait::kNone},
      {"write, no room", OwnBufferFills, true, 0, 0, TlsWait::kWritable},
      {"write, peer closed", PeerCloses, true, kBrokenPipe, 0, TlsWait::kNone},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    ASSERT_GE(pair.Own(), 0) << c.name;
    c.before(pair);
    DescriptorCarrier carrier(pair.Own());
    char bytes[16] = "xyz";
    int32_t moved = -1;
    TlsWait wait = TlsWait::kReadable;
    int code = c.write ? carrier.Write(bytes, 3, moved, wait)
                       : carrier.Read(bytes, sizeof bytes, moved, wait);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(moved, c.moved) << c.name;
    EXPECT_EQ(wait, c.wait) << c.name;
    if (!c.write && c.moved > 0) {
      EXPECT_EQ(std::string(bytes, 3), "abc") << c.name;
    }
  }
}

TEST(DescriptorCarrierTest, WrittenBytesReachThePeer) {
  SocketPair pair;
  ASSERT_GE(pair.Own(), 0);
  DescriptorCarrier carrier(pair.Own());
  int32_t written = 0;
  TlsWait wait = TlsWait::kNone;
  ASSERT_EQ(carrier.Write("record", 6, written, wait), 0);
  char received[8] = {};
  EXPECT_EQ(recv(pair.Peer(), received, sizeof received, 0), 6);
  EXPECT_STREQ(received, "record");
}

// NetTcpSocket owns the descriptor: the carrier only uses it.
TEST(DescriptorCarrierTest, LeavesTheDescriptorOpenAndNamesIt) {
  SocketPair pair;
  ASSERT_GE(pair.Own(), 0);
  {
    DescriptorCarrier carrier(pair.Own());
    EXPECT_EQ(carrier.Descriptor(), pair.Own());
    EXPECT_STREQ(carrier.ErrorText().Text(), "");
  }
  EXPECT_EQ(send(pair.Own(), "x", 1, 0), 1);
}

}  // namespace
