#include "net/socket_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "net/net_tcp_socket.h"
#include "net/socket_codes.h"
#include "testing/loopback_peer.h"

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

TEST(SocketErrorTable, HasFiftyTwoUniqueCodesFromClosedToQueryRefused) {
  std::set<int32_t> codes;
  for (const SocketErrorRow& row : SocketErrorTable) codes.insert(row.Code);
  EXPECT_EQ(codes.size(), 52u);
  EXPECT_EQ(SocketErrorTable[0].Code, -1);
  EXPECT_EQ(SocketErrorTable[kSocketErrorRows - 1].Code, 12005);
  EXPECT_EQ(codes.count(0), 0u);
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
