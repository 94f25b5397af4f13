// Message texts for the socket codes (see net/net_tcp_socket.h).
//
// SocketErrorTable holds one row per known code: -1 (the peer closed the
// connection), 11001..11004 (failed name look-ups), 10001..10066 (10000 + a
// Berkeley error number, with the Berkeley texts) and 12001..12005 (a name
// server's reply codes 1..5). Codes are unique; 0 has no row.
// NetTcpSocket::PrintError, which reports LastError on the object's own
// connection, is defined in socket_error.cpp beside the table it reads.
#ifndef TUGLINE_NET_SOCKET_ERROR_H
#define TUGLINE_NET_SOCKET_ERROR_H

#include <cstdint>

#include "text/estring.h"

struct SocketErrorRow {
  int32_t Code;
  const char* Text;
};

constexpr int kSocketErrorRows = 52;
extern const SocketErrorRow SocketErrorTable[kSocketErrorRows];

// The text of the code's row, or "Socket Error " and the code in decimal.
Estring SocketErrorText(int32_t code);

#endif  // TUGLINE_NET_SOCKET_ERROR_H
