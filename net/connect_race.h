// ConnectRace: one TCP connect to a host that has several addresses, as
// RFC 8305 ("Happy Eyeballs") recommends: the addresses are tried in the
// order given, each attempt starts when the one before it has not connected
// within kAttemptDelayMs (or at once when it failed), and the first
// connection that succeeds wins. Every attempt is a non-blocking connect;
// the race waits in poll, never in a loop that spins.
//
// Ownership: the caller owns the socket for the first address (it may be
// bound already) and keeps it whatever happens: the race puts its blocking
// mode back and never closes it. The race makes a socket of its own for
// every later address, binds IPv4 ones to the local address when one is
// set, and closes every one of them but a winner, which it hands over.
//
// Codes: 0, else the code of the attempt that failed last (10061 when
// nothing listens, 10060 when the system gave up), 10060 when the time limit
// for the whole connect ran out, 10004 when a signal cut the wait, or the
// code of a socket that could not be made or bound.
#ifndef TUGLINE_NET_CONNECT_RACE_H
#define TUGLINE_NET_CONNECT_RACE_H

#include <sys/socket.h>

#include <cstdint>
#include <vector>

// One address to connect to, port included, as the system takes it.
struct PeerAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  int Family() const { return Storage.ss_family; }
};

class ConnectRace {
 public:
  static constexpr int kAttemptDelayMs = 250;

  // addresses: at least one. local_ipv4: 4 bytes to bind IPv4 attempts to,
  // nullptr for none. time_limit_seconds: for the whole connect; 0 or less
  // lets each attempt take as long as the system takes.
  ConnectRace(const std::vector<PeerAddress>& addresses, const uint8_t* local_ipv4,
              int32_t time_limit_seconds);
  ~ConnectRace();
  ConnectRace(const ConnectRace&) = delete;
  ConnectRace& operator=(const ConnectRace&) = delete;

  // Runs the race with first_socket for addresses[0]. On 0, Winner() tells
  // which address connected and WinnerSocket() its connected, blocking
  // descriptor: first_socket for the first address, else one that now
  // belongs to the caller.
  int Run(int first_socket);
  size_t Winner() const { return winner_; }
  int WinnerSocket() const { return winner_socket_; }

 private:
  struct Attempt {
    int Socket = -1;
    size_t Index = 0;
  };

  int Race();
  // Starts the attempt for the next address; it may fail or win at once.
  void StartNext();
  // Waits for the attempts under way until one ends, the next is due or
  // the time limit is reached; 0, or the code that ends the race.
  int WaitForAttempts(int64_t next_start_ms);
  // The attempt at position ended, with a connection or a failure.
  void FinishAttempt(size_t position);
  void Fail(int code);
  void Win(const Attempt& attempt);
  void Drop(size_t position);
  int MakeSocket(const PeerAddress& address);

  const std::vector<PeerAddress>& addresses_;
  const uint8_t* local_ipv4_;
  int64_t deadline_ms_ = -1;  // on the steady clock; -1 without a limit
  int64_t next_start_ms_ = 0;
  int first_socket_ = -1;
  std::vector<Attempt> running_;
  size_t next_ = 0;
  int last_failure_ = 0;
  size_t winner_ = 0;
  int winner_socket_ = -1;
};

#endif  // TUGLINE_NET_CONNECT_RACE_H
