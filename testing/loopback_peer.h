// LoopbackPeer: the far end of a real TCP connection on 127.0.0.1, for tests.
//
// The constructor makes a NetTcpSocket listen on a port of 127.0.0.1 that the
// system chooses, so a client may connect as soon as it returns. A thread then
// accepts one connection, waiting at most kAcceptSeconds, and runs the
// script on it; the script's connection waits at most kPeerSeconds per send
// or receive. Join (or the destructor) waits for the script to end. If no
// client came, the script does not run.
//
// Gate: a one-way signal between the test and a script, so a script can
// hold its connection open until the test has looked at something.
#ifndef TUGLINE_TESTING_LOOPBACK_PEER_H
#define TUGLINE_TESTING_LOOPBACK_PEER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/net_tcp_socket.h"

class LoopbackPeer {
 public:
  using Script = std::function<void(NetTcpSocket& connection)>;
  static constexpr int32_t kAcceptSeconds = 5;
  static constexpr int32_t kPeerSeconds = 5;

  explicit LoopbackPeer(Script script);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // 0 when the listener could not be set up.
  int32_t Port() const { return port_; }
  void Join();

 private:
  void Run(Script script);

  NetTcpSocket listener_;
  int32_t port_ = 0;
  std::thread thread_;
};

// Makes listener listen on 127.0.0.1, on a port the system chooses, without
// waiting for a connection; returns the port, or 0 when that failed.
int32_t ListenOnLoopback(NetTcpSocket& listener);

// Sends all bytes of text (which may hold zero bytes).
int SendBytes(NetTcpSocket& socket, const std::string& bytes);
// Everything the connection delivers until the peer closes or it fails.
std::string ReceiveUntilClosed(NetTcpSocket& socket);
// Closes the connection with a reset: a close with a zero linger time sends
// RST instead of FIN.
void ResetConnection(NetTcpSocket& connection);

class Gate {
 public:
  void Open();
  // True once opened; false when kPeerSeconds passed first.
  bool WaitOpen();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A client with a short Timeout, connected to the peer.
struct LoopbackClient {
  static constexpr int32_t kClientSeconds = 1;
  explicit LoopbackClient(const LoopbackPeer& peer);
  NetTcpSocket socket{NetTcpSocket::kCreateSocket};
  int connect_result = 0;
};

#endif  // TUGLINE_TESTING_LOOPBACK_PEER_H
