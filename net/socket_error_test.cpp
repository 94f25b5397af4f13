#include "net/socket_error.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "net/net_tcp_socket.h"
#include "net/socket_codes.h"
#include "testing/loopback_peer.h"
#include "testing/loopback_port.h"

namespace {

struct TextCase {
  int32_t code;
  const char* text;
};

TEST(SocketErrorText, KnownAndUnknownCodes) {
  const TextCase cases[] = {
      {-1, "Connection closed"},       {11001, "DNS: Host Not Found"},
      {10060, "Connection timed out"}, {10001, "Not owner"},
      {10066, "Directory not empty"},  {12005, "Query refused"},
      {0, "Socket Error 0"},           {10092, "Socket Error 10092"},
      {-5, "Socket Error -5"},         {10002, "Socket Error 10002"},
      {20002, "Socket Error 20002"},
  };
  for (const TextCase& c : cases) {
    EXPECT_STREQ(SocketErrorText(c.code).Text(), c.text) << c.code;
  }
}

// The codes the program meets come from real failures, and each one's text
// is what a report of that failure says.
struct FailureCase {
  const char* name;
  std::function<int32_t()> fail;  // the LastError a real failure leaves
  const char* text;
};

// A label longer than 63 characters is refused by the resolver itself, so
// the look-up fails without a query leaving the machine.
const char kUnknownName[] =
    "an-unknown-host-name-whose-first-label-is-longer-than-sixty-three-characters.invalid";

int32_t RefusedConnect() {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  socket.Connect("127.0.0.1", refusing.Port());
  return socket.LastError;
}

int32_t UnknownHost() {
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  socket.Connect(kUnknownName, 80);
  return socket.LastError;
}

// A receive from a peer that sends nothing, without waiting for it.
int32_t SilentPeer() {
  Gate done;
  LoopbackPeer peer([&](NetTcpSocket&) { done.WaitOpen(); });
  LoopbackClient client(peer);
  client.socket.Timeout = NetTcpSocket::kDoNotWait;
  char byte = 0;
  int32_t received = 0;
  client.socket.Recv(&byte, 1, received);
  done.Open();
  return client.socket.LastError;
}

// A receive after the peer closed: gracefully, or with a reset (a close
// with a zero linger time sends RST instead of FIN).
int32_t ClosingPeer(bool reset) {
  LoopbackPeer peer([reset](NetTcpSocket& connection) {
    if (reset) ResetConnection(connection);
  });
  LoopbackClient client(peer);
  peer.Join();
  char byte = 0;
  int32_t received = 0;
  client.socket.Recv(&byte, 1, received);
  return client.socket.LastError;
}

int32_t SendWithoutSocket() {
  NetTcpSocket socket(NetTcpSocket::kNoSocket);
  socket.Send("x", 1);
  return socket.LastError;
}

TEST(SocketErrorText, NamesTheFailuresOfRealSockets) {
  const FailureCase cases[] = {
      {"refused connect", RefusedConnect, "Connection refused"},
      {"unknown host", UnknownHost, "DNS: Host Not Found"},
      {"silent peer", SilentPeer, "Connection timed out"},
      {"closed by the peer", [] { return ClosingPeer(false); }, "Connection closed"},
      {"reset by the peer", [] { return ClosingPeer(true); }, "Connection reset by peer"},
      {"no socket", SendWithoutSocket, "Socket operation on non-socket"},
  };
  for (const FailureCase& c : cases) {
    EXPECT_STREQ(SocketErrorText(c.fail()).Text(), c.text) << c.name;
  }
}

TEST(PrintError, SendsTheReportOnTheConnection) {
  std::string report;
  LoopbackPeer peer([&](NetTcpSocket& connection) { report = ReceiveUntilClosed(connection); });
  int32_t last_error = 0;
  {
    LoopbackClient client(peer);
    ASSERT_EQ(client.connect_result, 0);
    client.socket.LastError = kTimedOut;
    client.socket.PrintError("connecting socket");
    last_error = client.socket.LastError;
  }
  peer.Join();
  EXPECT_EQ(report,
            "In PrintError\n\n\r\n"
            "\nError connecting socket: Connection timed out\r\n");
  EXPECT_EQ(last_error, kTimedOut);
}

TEST(PrintError, WithoutASocketIsSilentAndLeaves10038) {
  NetTcpSocket socket(NetTcpSocket::kNoSocket);
  socket.LastError = kConnectionRefused;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  socket.PrintError("connecting socket");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(socket.LastError, kNotASocket);
}

}  // namespace
