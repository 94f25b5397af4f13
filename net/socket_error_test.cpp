#include "net/socket_error.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct TextCase {
  int32_t code;
  const char* text;
};

TEST(SocketErrorText, KnownAndUnknownCodes) {
  const TextCase cases[] = {
      {-1, "Connection closed"},
      {11001, "DNS: Host Not Found"},
      {10060, "Connection timed out"},
      {10001, "Not owner"},
      {10066, "Directory not empty"},
      {12005, "Query refused"},
      {0, "Socket Error 0"},
      {10092, "Socket Error 10092"},
      {-5, "Socket Error -5"},
      {10002, "Socket Error 10002"},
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

}  // namespace
