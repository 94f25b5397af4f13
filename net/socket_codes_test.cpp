#include "net/socket_codes.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <thread>

#include "net/net_tcp_socket.h"
#include "net/platform_error.h"
#include "testing/loopback_peer.h"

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

// What one receive of a byte returned, and the LastError it left.
struct Received {
  int result = 0;
  int last_error = 0;
};

Received ReceiveOne(NetTcpSocket& socket) {
  char byte = 0;
  int32_t received = 0;
  Received got;
  got.result = socket.Recv(&byte, 1, received);
  got.last_error = socket.LastError;
  return got;
}

Received ReceiveAByte() {
  LoopbackPeer peer([](NetTcpSocket& connection) { SendBytes(connection, "x"); });
  LoopbackClient client(peer);
  return ReceiveOne(client.socket);
}

// Once the peer has closed: gracefully, or with a reset (a close with a zero
// linger time sends RST instead of FIN).
Received ReceiveAfterClose(bool reset) {
  LoopbackPeer peer([reset](NetTcpSocket& connection) {
    if (reset) ResetConnection(connection);
  });
  LoopbackClient client(peer);
  peer.Join();
  return ReceiveOne(client.socket);
}

// The client waits its 1 s (LoopbackClient) for a peer that sends nothing.
Received ReceiveFromSilentPeer() {
  Gate done;
  LoopbackPeer peer([&](NetTcpSocket&) { done.WaitOpen(); });
  LoopbackClient client(peer);
  const Received got = ReceiveOne(client.socket);
  done.Open();
  return got;
}

extern "C" void ReturnFromSignal(int) {}

// A handler that asks for no restart, as the stop signals' does; the signal
// is sent again until the receive is over, so that one landing before the
// wait began cannot leave it uncut.
Received ReceiveCutBySignal() {
  struct sigaction ignoring = {};
  ignoring.sa_handler = ReturnFromSignal;
  sigemptyset(&ignoring.sa_mask);
  struct sigaction before = {};
  sigaction(SIGUSR1, &ignoring, &before);
  Gate done;
  LoopbackPeer peer([&](NetTcpSocket&) { done.WaitOpen(); });
  LoopbackClient client(peer);
  client.socket.Timeout = LoopbackPeer::kPeerSeconds;
  std::atomic<bool> received{false};
  const pthread_t waiting = pthread_self();
  std::thread signaller([&] {
    while (!received) {
      pthread_kill(waiting, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const Received got = ReceiveOne(client.socket);
  received = true;
  signaller.join();
  done.Open();
  sigaction(SIGUSR1, &before, nullptr);
  return got;
}

// How a receive ends on a real loopback connection, and how the questions
// of socket_codes.h classify that end: a close by the peer is the stream's
// own end, a reset is a failure of the connection, and a time-out or a
// signal is the program's own end of a wait.
TEST(SocketCodes, EndsOfARealReceiveAreClassifiedAsTheRunReadsThem) {
  struct Case {
    const char* name;
    std::function<Received()> receive;
    int code;  // Recv's result, and LastError after it
    bool peer_close;
    bool ended_cleanly;
    bool wait_cut;
  };
  const Case cases[] = {
      {"a byte arrives", ReceiveAByte, 0, false, true, false},
      {"the peer closes (FIN)", [] { return ReceiveAfterClose(false); }, kPeerClosed, true, true,
       false},
      {"the peer resets (RST)", [] { return ReceiveAfterClose(true); }, kConnectionReset, false,
       false, false},
      {"the peer stays silent past 1 s", ReceiveFromSilentPeer, kTimedOut, false, false, true},
      {"a signal cuts the wait", ReceiveCutBySignal, kInterrupted, false, false, true},
  };
  for (const Case& c : cases) {
    const Received got = c.receive();
    EXPECT_EQ(got.result, c.code) << c.name;
    EXPECT_EQ(got.last_error, c.code) << c.name;
    EXPECT_EQ(IsPeerClose(got.last_error), c.peer_close) << c.name;
    EXPECT_EQ(EndedCleanly(got.last_error), c.ended_cleanly) << c.name;
    EXPECT_EQ(IsWaitCut(got.last_error), c.wait_cut) << c.name;
  }
}

}  // namespace
