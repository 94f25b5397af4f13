/*
 * Runs non-blocking connects to several addresses side by side on one thread. Run prepares the
 * first socket and calls Race, whose loop either starts an attempt or polls those in running_.
 * Attempts report through shared members, not return values: Win sets winner_socket_, which ends
 * the loop, while Fail records last_failure_ and makes the next start due now. Moments are
 * steady-clock milliseconds, with -1 for none. Nothing resets next_ or winner_socket_, so an
 * object serves one Run.
 */
#include "net/connect_race.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/platform_error.h"
#include "net/socket_codes.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads errno, so it must come before any call that could change it, such as close.
int LastSocketError() { return SocketErrorFromErrno(errno); }

bool IsZeroAddress(const uint8_t address[4]) {
  return (address[0] | address[1] | address[2] | address[3]) == 0;
}

// The port stays 0, which lets the system pick a free one.
int BindToIpv4(int socket, const uint8_t address[4]) {
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  std::memcpy(&local.sin_addr.s_addr, address, 4);
  return bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0
                                                                              : LastSocketError();
}

int MakeBlocking(int socket) {
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0) return LastSocketError();
  return 0;
}

// The milliseconds from now to moment, within what poll takes; -1 (for
// ever) for no moment.
int MillisecondsUntil(int64_t moment) {
  // A moment 5 ms past gives 0, a mere check, where a bare -5 would make poll wait for ever.
  if (moment < 0) return -1;
  return static_cast<int>(std::clamp<int64_t>(moment - NowMs(), 0, INT_MAX));
}

}  // namespace

// The addresses and the local address are referred to, not copied, so both must outlive the race.
ConnectRace::ConnectRace(const std::vector<PeerAddress>& addresses, const uint8_t* local_ipv4,
                         int32_t time_limit_seconds)
    : addresses_(addresses), local_ipv4_(local_ipv4) {
  // Widened before multiplying: 3000000 seconds are 3000000000 ms, too many for 32 bits.
  if (time_limit_seconds > 0) deadline_ms_ = NowMs() + int64_t{time_limit_seconds} * 1000;
}

// Attempts remain here only when the time limit or a failed poll ended the race, since a win
// empties running_.
ConnectRace::~ConnectRace() {
  while (!running_.empty()) Drop(running_.size() - 1);
}

int ConnectRace::Run(int first_socket) {
  first_socket_ = first_socket;
  const int flags = fcntl(first_socket, F_GETFL);
  if (flags < 0 || fcntl(first_socket, F_SETFL, flags | O_NONBLOCK) != 0) return LastSocketError();
  int code = Race();
  // The first socket goes back as it came, whichever attempt won.
  int restored = fcntl(first_socket, F_SETFL, flags) == 0 ? 0 : LastSocketError();
  // A caller told of a failure takes no socket over, so a winner that cannot be made blocking is
  // closed here.
  if (code == 0 && winner_socket_ != first_socket) {
    restored = MakeBlocking(winner_socket_);
    if (restored != 0) close(winner_socket_);
  }
  return code != 0 ? code : restored;
}

// Each turn starts the next attempt when it is due (or when none is under
// way), else waits for the attempts under way.
int ConnectRace::Race() {
  next_start_ms_ = NowMs();
  for (;;) {
    // Checked before the deadline, so a connection made just as the time runs out still counts.
    if (winner_socket_ >= 0) return 0;
    if (deadline_ms_ >= 0 && NowMs() >= deadline_ms_) return kTimedOut;
    bool more = next_ < addresses_.size();
    if (more && (running_.empty() || NowMs() >= next_start_ms_)) {
      StartNext();
      continue;
    }
    // No address is left and none is under way, so the last failure speaks for the whole race.
    if (running_.empty()) return last_failure_;
    int code = WaitForAttempts(more ? next_start_ms_ : -1);
    if (code != 0) return code;
  }
}

void ConnectRace::StartNext() {
  // Advanced before anything can fail, so each address is tried at most once.
  const size_t index = next_++;
  const PeerAddress& address = addresses_[index];
  int socket = index == 0 ? first_socket_ : MakeSocket(address);
  // MakeSocket has already noted the failure through Fail.
  if (socket < 0) return;
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) == 0) {
    Win({socket, index});
    return;
  }
  if (errno == EINPROGRESS) {
    running_.push_back({socket, index});
    next_start_ms_ = NowMs() + kAttemptDelayMs;
    return;
  }
  // The code is taken before close, which may overwrite errno.
  Fail(LastSocketError());
  if (socket != first_socket_) close(socket);
}

// A failed attempt lets the next one start at once.
void ConnectRace::Fail(int code) {
  last_failure_ = code;
  next_start_ms_ = NowMs();
}

int ConnectRace::MakeSocket(const PeerAddress& address) {
  int socket = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (socket < 0) {
    Fail(LastSocketError());
    return -1;
  }
  if (address.Family() == AF_INET && local_ipv4_ != nullptr && !IsZeroAddress(local_ipv4_)) {
    int code = BindToIpv4(socket, local_ipv4_);
    if (code != 0) {
      Fail(code);
      close(socket);
      return -1;
    }
  }
  return socket;
}

int ConnectRace::WaitForAttempts(int64_t next_start_ms) {
  int64_t until = next_start_ms;
  // The earlier moment wins: a start due at 1250 and a deadline at 1100 wait until 1100. With no
  // start due, only the deadline counts.
  if (deadline_ms_ >= 0) until = until < 0 ? deadline_ms_ : std::min(until, deadline_ms_);
  std::vector<pollfd> watched;
  // Same order as running_, so a position in one is valid in the other.
  for (const Attempt& attempt : running_) watched.push_back({attempt.Socket, POLLOUT, 0});
  int ready = poll(watched.data(), watched.size(), MillisecondsUntil(until));
  if (ready < 0) return LastSocketError();
  // From the last, so that dropping one leaves the positions before it.
  for (size_t position = watched.size(); position-- > 0;) {
    // A refused connect shows as POLLERR or POLLHUP, so any event counts as an end, not just
    // POLLOUT.
    if (watched[position].revents != 0) FinishAttempt(position);
    // Win has emptied running_, so the remaining positions no longer exist.
    if (winner_socket_ >= 0) break;
  }
  return 0;
}

void ConnectRace::FinishAttempt(size_t position) {
  const Attempt attempt = running_[position];
  int error = 0;
  socklen_t size = sizeof error;
  // poll tells only that the connect ended; SO_ERROR holds its result, 0 when connected.
  if (getsockopt(attempt.Socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error == 0) {
    // Taken out first, because Win closes the sockets still in running_.
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(position));
    Win(attempt);
    return;
  }
  Fail(SocketErrorFromErrno(error));
  Drop(position);
}

// The losers still under way are closed now: their servers see the
// connection go at once.
void ConnectRace::Win(const Attempt& attempt) {
  winner_ = attempt.Index;
  winner_socket_ = attempt.Socket;
  while (!running_.empty()) Drop(running_.size() - 1);
}

void ConnectRace::Drop(size_t position) {
  if (running_[position].Socket != first_socket_) close(running_[position].Socket);
  running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(position));
}
