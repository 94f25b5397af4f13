#include "net/round_trip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "net/net_tcp_socket.h"
#include "testing/loopback_peer.h"

namespace {

// A loopback connection that carried an answer knows its round trip, well
// below a second; a descriptor that is no TCP connection has none.
TEST(RoundTripTest, IsKnownForALoopbackConnectionAndNothingElse) {
  LoopbackPeer peer([](NetTcpSocket& connection) { SendBytes(connection, "answer"); });
  ASSERT_NE(peer.Port(), 0);
  NetTcpSocket client(NetTcpSocket::kNoSocket);
  ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
  char received[6];
  int32_t got = 0;
  ASSERT_EQ(client.RecvFull(received, sizeof received, got), 0);
  const int64_t round_trip = RoundTripMicroseconds(client.Handle);
  EXPECT_GE(round_trip, 0);
  EXPECT_LT(round_trip, 1000000);
  peer.Join();

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_EQ(RoundTripMicroseconds(pipe_ends[0]), -1);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
