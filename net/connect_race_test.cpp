/*
 * Runs ConnectRace against real loopback sockets and checks the code it returns, the address that
 * wins and the state of the descriptors afterwards. Port and SilentPort hold the far end: their
 * constructors take a port from the system, and Address() gives the tests what they put in the
 * race's list. Each test makes the first socket itself, in the family of the first address, passes
 * it to Run and closes it at the end. A winning socket other than the first is also the test's to
 * close.
 */
#include "net/connect_race.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "net/socket_codes.h"

namespace {

// Port 0 makes an address for bind that lets the system choose the port. Any family other than
// AF_INET is built as IPv6.
PeerAddress Loopback(int family, int port) {
  PeerAddress peer;
  if (family == AF_INET) {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&peer.Storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<uint16_t>(port));
    // INADDR_LOOPBACK is in host byte order and needs htonl, while in6addr_loopback below is
    // already in network order.
    ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.Length = sizeof *ipv4;
  } else {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&peer.Storage);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<uint16_t>(port));
    ipv6->sin6_addr = in6addr_loopback;
    peer.Length = sizeof *ipv6;
  }
  return peer;
}

// A socket on a loopback port the system chose: bound only, so connects are
// refused, or listening, so they complete through the backlog.
class Port {
 public:
  // The port number is known only after bind, so it is read back with getsockname. A failed EXPECT
  // is recorded and construction goes on.
  Port(int family, bool listening) {
    socket_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    PeerAddress any = Loopback(family, 0);
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&any.Storage), any.Length), 0);
    if (listening) {
      // Nobody accepts, so finished connections stay queued. The table below lists the IPv6
      // serving port four times, which fits in 8.
      EXPECT_EQ(listen(socket_, 8), 0);
    }
    PeerAddress bound;
    // getsockname reads Length as the room available and then overwrites it with the address's
    // real size.
    bound.Length = sizeof bound.Storage;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&bound.Storage), &bound.Length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound.Storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&bound.Storage)->sin6_port);
    family_ = family;
  }
  // Until this close the bound socket keeps its port number taken, even when it never listened.
  ~Port() { close(socket_); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  PeerAddress Address() const { return Loopback(family_, port_); }

 private:
  int socket_ = -1;
  int port_ = 0;
  int family_ = AF_INET;
};

int NewSocket(int family) { return socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) >= 0; }

// A failed F_GETFL gives -1, which has every bit set, so a closed descriptor counts as not
// blocking.
bool IsBlocking(int descriptor) { return (fcntl(descriptor, F_GETFL) & O_NONBLOCK) == 0; }

// Whichever address refuses, the one that serves wins, and its socket comes
// back connected and blocking; the caller's first socket stays open either
// way.
TEST(ConnectRaceTest, TheAddressThatServesWinsAfterOnesThatRefuse) {
  Port ipv4_serving(AF_INET, true);
  Port ipv6_serving(AF_INET6, true);
  Port ipv4_refusing(AF_INET, false);
  Port ipv6_refusing(AF_INET6, false);
  const struct {
    const char* name;
    std::vector<PeerAddress> addresses;
    // Index into addresses, compared with Winner().
    size_t winner;
  } cases[] = {
      {"one IPv4", {ipv4_serving.Address()}, 0},
      {"one IPv6", {ipv6_serving.Address()}, 0},
      {"IPv6 refuses, IPv4 serves", {ipv6_refusing.Address(), ipv4_serving.Address()}, 1},
      {"IPv4 refuses, IPv6 serves", {ipv4_refusing.Address(), ipv6_serving.Address()}, 1},
      {"two refuse, the third serves",
       {ipv4_refusing.Address(), ipv6_refusing.Address(), ipv6_serving.Address()},
       2},
      {"the first serves", {ipv6_serving.Address(), ipv4_serving.Address()}, 0},
  };
  for (const auto& c : cases) {
    int first = NewSocket(c.addresses[0].Family());
    ConnectRace race(c.addresses, nullptr, 0);
    // ASSERT leaves the test here, because the winner is read only after a run that returned 0.
    ASSERT_EQ(race.Run(first), 0) << c.name;
    EXPECT_EQ(race.Winner(), c.winner) << c.name;
    // The first socket may win only for address 0. With winner 1 both sides are false, so the
    // check still holds.
    EXPECT_EQ(race.WinnerSocket() == first, c.winner == 0) << c.name;
    EXPECT_TRUE(IsOpen(first)) << c.name;
    EXPECT_TRUE(IsBlocking(race.WinnerSocket())) << c.name;
    EXPECT_TRUE(IsBlocking(first)) << c.name;
    sockaddr_storage peer;
    socklen_t size = sizeof peer;
    // getpeername fails on a socket that is not connected, so success proves the connection and
    // the family shows which kind of address it reached.
    EXPECT_EQ(getpeername(race.WinnerSocket(), reinterpret_cast<sockaddr*>(&peer), &size), 0)
        << c.name;
    EXPECT_EQ(peer.ss_family, c.addresses[c.winner].Family()) << c.name;
    // When the first socket won, both names mean one descriptor, which must be closed only once.
    if (race.WinnerSocket() != first) close(race.WinnerSocket());
    close(first);
  }
}

TEST(ConnectRaceTest, WhenAllRefuseTheCodeSaysSo) {
  Port ipv4_refusing(AF_INET, false);
  Port ipv6_refusing(AF_INET6, false);
  std::vector<PeerAddress> addresses = {ipv6_refusing.Address(), ipv4_refusing.Address()};
  int first = NewSocket(AF_INET6);
  ConnectRace race(addresses, nullptr, 0);
  EXPECT_EQ(race.Run(first), kConnectionRefused);
  EXPECT_TRUE(IsOpen(first));
  EXPECT_TRUE(IsBlocking(first));
  close(first);
}

// A loopback port that never answers: its listener's queue (backlog 0) is
// full with one connection that nobody accepts, so the system drops the
// handshakes of later connects, which stay under way.
class SilentPort {
 public:
  SilentPort() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    PeerAddress any = Loopback(AF_INET, 0);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&any.Storage), any.Length), 0);
    listen(listen_, 0);
    address_.Length = sizeof address_.Storage;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address_.Storage), &address_.Length);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This connect blocks until its handshake is done, so the queue is already filled when the
    // constructor ends.
    EXPECT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&address_.Storage), address_.Length), 0);
  }
  ~SilentPort() {
    close(filler_);
    close(listen_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  const PeerAddress& Address() const { return address_; }

 private:
  int listen_ = -1;
  int filler_ = -1;
  PeerAddress address_;
};

// The cast drops fractions: 99.9 ms counts as 99.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The next attempt does not wait for the silent one to fail: it starts once
// the first has not connected within the delay, and wins.
TEST(ConnectRaceTest, AnAddressThatDoesNotAnswerIsOvertakenAfterTheDelay) {
  SilentPort silent;
  Port serving(AF_INET6, true);
  std::vector<PeerAddress> addresses = {silent.Address(), serving.Address()};
  int first = NewSocket(AF_INET);
  ConnectRace race(addresses, nullptr, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(race.Run(first), 0);
  // Only a lower bound, so a slow machine cannot fail it; the 10 ms leave room for rounding.
  EXPECT_GE(MillisecondsSince(start), ConnectRace::kAttemptDelayMs - 10);
  EXPECT_EQ(race.Winner(), 1u);
  // The first socket is IPv4 and cannot carry the IPv6 address that wins.
  EXPECT_NE(race.WinnerSocket(), first);
  close(race.WinnerSocket());
  close(first);
}

// The time limit covers the whole connect, every attempt together.
TEST(ConnectRaceTest, TheTimeLimitEndsAConnectThatNobodyAnswers) {
  SilentPort silent;
  // With two silent addresses no attempt can connect or be refused, so only the limit ends the
  // run.
  SilentPort other;
  std::vector<PeerAddress> addresses = {silent.Address(), other.Address()};
  int first = NewSocket(AF_INET);
  ConnectRace race(addresses, nullptr, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(race.Run(first), kTimedOut);
  // The limit is given in seconds: 1 means 1000 ms, less 10 ms of slack.
  EXPECT_GE(MillisecondsSince(start), 990);
  EXPECT_TRUE(IsOpen(first));
  close(first);
}

}  // namespace
