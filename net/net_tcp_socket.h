// NetTcpSocket: the program's TCP endpoint over IPv4, on POSIX sockets.
//
// It resolves a host text (dotted quad or name), connects, sends whole
// blocks, receives with a time-out, and reads the incoming stream by byte or
// by line through a 1024-byte receive buffer. It also has a small server side
// (Listen) used by the tests.
//
// Errors: every operation that can fail returns an int code, 0 for success,
// and keeps the same code in LastError. Codes are Windows Sockets numbers:
// 10001..10066 (10000 + the Berkeley errno), 10060 for a time-out, 11001..11004
// for failed name look-ups, 10038 for an object without a socket; -1 means
// the peer closed the connection. Operations whose result is a byte, a length
// or an object return -1, 0 or nullptr and leave the reason in LastError.
// Successful sends and receives do not clear LastError.
//
// Ownership: the object owns its descriptor and closes it in its destructor
// (after a shutdown of both directions); it cannot be copied. Send and Recv
// are virtual so that tests and fuzzers can stand in for the network.
#ifndef TUGLINE_NET_NET_TCP_SOCKET_H
#define TUGLINE_NET_NET_TCP_SOCKET_H

#include <cstdint>
#include <memory>

#include "text/estring.h"

// Starts the socket layer once per process; 0 when it runs. POSIX sockets
// need no start-up, so this always returns 0 here.
int StartWinsock();

class NetTcpSocket {
 public:
  // Handle value of an object that has no socket.
  static constexpr int kNoSocket = -1;
  // Constructor argument: create a new socket now.
  static constexpr int kCreateSocket = -2;
  static constexpr int kBufferSize = 1024;
  static constexpr int32_t kDefaultTimeout = 180;

  // kCreateSocket creates a new TCP socket, kNoSocket makes an object without
  // one (Connect creates it later), any other value adopts that descriptor.
  // The outcome is in LastError.
  explicit NetTcpSocket(int handle);
  virtual ~NetTcpSocket();
  NetTcpSocket(const NetTcpSocket&) = delete;
  NetTcpSocket& operator=(const NetTcpSocket&) = delete;

  // Dotted quad (only digits and '.') without look-up, else an IPv4 name
  // look-up. Writes into destination; sets LastError to the result.
  int Resolve(Estring host, uint8_t destination[4]);
  int Connect(Estring host, int32_t port);

  // Sends all length bytes, waiting up to Timeout seconds before each send.
  virtual int Send(const char* data, int32_t length);
  // Hands out buffered bytes first without touching the socket; otherwise one
  // wait and one receive of at most maximum bytes. -1: the peer closed.
  virtual int Recv(char* destination, int32_t maximum, int32_t& received);

  int SendString(Estring text);
  // Sends the text followed by "\r\n".
  int SendLine(Estring text);
  // One Recv; the byte count, 0 after a failure or the peer's close.
  int32_t RecvSome(char* destination, int32_t maximum);
  // The next byte 0..255, or -1 when the stream ended or failed.
  int ReadChar();
  // Reads up to the next line feed and cuts trailing CR and LF; returns the
  // line's length, or -1 when not a single byte could be read.
  int ReadLine(Estring& line);
  // Sends a report of LastError on this connection; writes nothing locally.
  void PrintError(Estring what);

  int RecvFull(char* destination, int32_t length, int32_t& received);
  int SetLocalAddress(Estring host);
  // Accepts one connection on port (binding and listening the first time);
  // time_out < 0 waits without limit. nullptr on failure.
  std::unique_ptr<NetTcpSocket> Listen(int32_t port);
  std::unique_ptr<NetTcpSocket> Listen(int32_t port, int32_t time_out);
  // Closes without shutdown; LastError becomes 0, or -1 if close failed.
  int Close();
  Estring PeerAddressText() const;
  Estring PeerName() const;

  Estring Host;
  int32_t Port = 0;
  uint8_t Address[4] = {0, 0, 0, 0};
  uint8_t LocalAddress[4] = {0, 0, 0, 0};
  int32_t LastError = 0;
  int Handle = kNoSocket;
  bool Listening = false;
  char Buffer[kBufferSize];
  int32_t BufferCount = 0;
  int32_t BufferPos = 0;
  // Seconds each send and receive waits for readiness; 0 = no wait.
  int32_t Timeout = kDefaultTimeout;
};

#endif  // TUGLINE_NET_NET_TCP_SOCKET_H
