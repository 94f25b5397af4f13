// ScriptedSocket: a NetTcpSocket without a socket that plays a fixed byte
// stream to its reader, for tests of code that reads responses.
//
// Each receive that reaches the "network" hands out at most the next piece
// of the script (and at most the caller's maximum; the rest of a piece comes
// with the next receive). Piece sizes repeat cyclically, a size of 0 counts
// as 1; without any, each receive gets all it asks for. When the script is
// used up every further receive ends with end_code: -1 (the peer closed) or
// a socket error such as 10060 (a time-out), stored in LastError as the
// real class does. Bytes already in the socket's own buffer are handed out
// by the base class first, without counting as a receive.
#ifndef TUGLINE_TESTING_SCRIPTED_SOCKET_H
#define TUGLINE_TESTING_SCRIPTED_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/net_tcp_socket.h"

class ScriptedSocket : public NetTcpSocket {
 public:
  explicit ScriptedSocket(std::string bytes, std::vector<size_t> piece_sizes = {},
                          int end_code = kPeerClosed);

  int Recv(char* destination, int32_t maximum, int32_t& received) override;
  // The stream is the script's, not a descriptor's.
  bool HandleCarriesPlainStream() const override { return false; }

  // Receives that reached the script (the end included).
  int RecvCalls() const { return recv_calls_; }

 private:
  std::string bytes_;
  std::vector<size_t> piece_sizes_;
  int end_code_;
  size_t position_ = 0;
  size_t next_piece_ = 0;
  size_t piece_left_ = 0;
  int recv_calls_ = 0;
};

#endif  // TUGLINE_TESTING_SCRIPTED_SOCKET_H
