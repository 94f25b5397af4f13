#include "net/net_tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

#include "net/connect_race.h"
#include "net/descriptor_carrier.h"
#include "net/platform_error.h"
#include "net/socket_codes.h"
#include "text/ascii.h"

namespace {

constexpr int kListenBacklog = 5;

int LastSocketError() { return SocketErrorFromErrno(errno); }

// Close-on-exec so that no child process inherits a connection.
int CreateTcpSocket(int family = AF_INET) {
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

// The address family of a socket, -1 when the system cannot tell.
int FamilyOf(int handle) {
  int family = -1;
  socklen_t size = sizeof family;
  if (getsockopt(handle, SOL_SOCKET, SO_DOMAIN, &family, &size) != 0) return -1;
  return family;
}

sockaddr_in SocketAddress(const uint8_t address[4], int32_t port) {
  sockaddr_in result;
  std::memset(&result, 0, sizeof result);
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&result.sin_addr.s_addr, address, 4);
  return result;
}

PeerAddress Ipv4Peer(const uint8_t address[4], int32_t port) {
  PeerAddress peer;
  sockaddr_in ipv4 = SocketAddress(address, port);
  std::memcpy(&peer.Storage, &ipv4, sizeof ipv4);
  peer.Length = sizeof ipv4;
  return peer;
}

PeerAddress Ipv6Peer(const in6_addr& address, int32_t port) {
  PeerAddress peer;
  sockaddr_in6 ipv6;
  std::memset(&ipv6, 0, sizeof ipv6);
  ipv6.sin6_family = AF_INET6;
  ipv6.sin6_port = htons(static_cast<uint16_t>(port));
  ipv6.sin6_addr = address;
  std::memcpy(&peer.Storage, &ipv6, sizeof ipv6);
  peer.Length = sizeof ipv6;
  return peer;
}

bool IsZeroAddress(const uint8_t address[4]) {
  return (address[0] | address[1] | address[2] | address[3]) == 0;
}

bool IsDottedQuadText(const Estring& host) {
  for (const char* c = host.Text(); *c != '\0'; ++c) {
    if (*c != '.' && !IsAsciiDigit(*c)) return false;
  }
  return true;
}

// The leading decimal digits of text as a number modulo 256 (0 for none).
uint8_t LeadingNumberModulo256(const char* text) {
  unsigned value = 0;
  for (; IsAsciiDigit(*text); ++text) {
    value = (value * 10 + static_cast<unsigned>(*text - '0')) % 256;
  }
  return static_cast<uint8_t>(value);
}

// Up to four parts; a part that is missing leaves its byte unchanged, and an
// empty part (a text that starts with '.') ends the scan after its 0.
void ParseDottedQuad(const char* remainder, uint8_t destination[4]) {
  for (int part = 0; *remainder != '\0' && part < 4; ++part) {
    destination[part] = LeadingNumberModulo256(remainder);
    const char* stop = std::strchr(remainder, '.');
    if (stop == nullptr || stop == remainder) return;
    remainder = stop + 1;
  }
}

// The address of a host text that is a dotted quad (as Resolve reads it) or
// an IPv6 address; none for a name.
TlsIpLiteral IpLiteralOf(const Estring& host_name) {
  TlsIpLiteral literal;
  if (IsDottedQuadText(host_name)) {
    ParseDottedQuad(host_name.Text(), literal.Bytes);
    literal.Length = 4;
  } else if (inet_pton(AF_INET6, host_name.Text(), literal.Bytes) == 1) {
    literal.Length = 16;
  }
  return literal;
}

// The resolver's stream addresses of the name in family (AF_UNSPEC: both);
// 0, or the look-up's code. A caller frees the answer.
int LookUp(const char* name, int family, addrinfo*& answer) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  answer = nullptr;
  int result = getaddrinfo(name, nullptr, &hints, &answer);
  return result == 0 ? 0 : SocketErrorFromLookup(result, errno);
}

int LookUpIpv4(const char* name, uint8_t destination[4]) {
  addrinfo* answer = nullptr;
  int code = LookUp(name, AF_INET, answer);
  if (code != 0) return code;
  const auto* first = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  std::memcpy(destination, &first->sin_addr.s_addr, 4);
  freeaddrinfo(answer);
  return 0;
}

// Every address of the name, IPv6 and IPv4, in the order the resolver
// gives them.
int LookUpAll(const char* name, int32_t port, std::vector<PeerAddress>& peers) {
  addrinfo* answer = nullptr;
  int code = LookUp(name, AF_UNSPEC, answer);
  if (code != 0) return code;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      peers.push_back(Ipv4Peer(reinterpret_cast<const uint8_t*>(&ipv4->sin_addr.s_addr), port));
    } else if (entry->ai_family == AF_INET6) {
      peers.push_back(
          Ipv6Peer(reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, port));
    }
  }
  freeaddrinfo(answer);
  return peers.empty() ? kHostNotFound : 0;
}

// poll takes milliseconds in an int: the seconds are clamped into it, and a
// negative limit waits no time at all.
int PollMilliseconds(int32_t seconds) {
  int64_t milliseconds = static_cast<int64_t>(seconds) * 1000;
  return static_cast<int>(std::clamp<int64_t>(milliseconds, 0, INT_MAX));
}

// 0 when the descriptor became ready for `events` within the limit (a
// negative one waits for ever), 10060 when it did not, else the failure's
// code. An error or hang-up on the socket counts as ready: the following
// call reports it.
int PollReady(int handle, short events, int milliseconds) {
  if (handle == NetTcpSocket::kNoSocket) return kNotASocket;
  pollfd watched = {handle, events, 0};
  // A resized terminal (SIGWINCH) asks nothing of the wait, which a signal
  // would cut short with 10004: the signal is held back while it waits and
  // handled right after. A stop signal still cuts it.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigaddset(&mask, SIGWINCH);
  timespec limit = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  int ready = ppoll(&watched, 1, milliseconds < 0 ? nullptr : &limit, &mask);
  if (ready < 0) return LastSocketError();
  return ready == 0 ? kTimedOut : 0;
}

int WaitReady(int handle, short events, int32_t seconds) {
  return PollReady(handle, events, PollMilliseconds(seconds));
}

int MakeNonBlocking(int handle) {
  int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return LastSocketError();
  return 0;
}

timespec MonotonicNow() {
  timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// Milliseconds from now to the moment, 0 once it has passed.
int64_t MillisecondsUntil(const timespec& moment) {
  timespec now = MonotonicNow();
  int64_t left = (static_cast<int64_t>(moment.tv_sec) - now.tv_sec) * 1000 +
                 (static_cast<int64_t>(moment.tv_nsec) - now.tv_nsec) / 1000000;
  return std::max<int64_t>(left, 0);
}

}  // namespace

int StartWinsock() { return 0; }

NetTcpSocket::NetTcpSocket(int handle) {
  LastError = StartWinsock();
  if (LastError != 0) return;
  if (handle == kCreateSocket) {
    Handle = CreateTcpSocket();
    if (Handle == kNoSocket) LastError = LastSocketError();
  } else if (handle >= 0) {
    Handle = handle;
  }
}

NetTcpSocket::~NetTcpSocket() {
  const int handle = Handle;
  if (handle != kNoSocket) ChangeHandle(kNoSocket);
  // The close_notify goes out before the shutdown.
  EndTls();
  if (handle == kNoSocket) return;
  shutdown(handle, SHUT_RDWR);
  close(handle);
}

int NetTcpSocket::Resolve(Estring host, uint8_t destination[4]) {
  if (IsDottedQuadText(host)) {
    ParseDottedQuad(host.Text(), destination);
    LastError = 0;
  } else {
    LastError = LookUpIpv4(host.Text(), destination);
  }
  return LastError;
}

int NetTcpSocket::ResolvePeers(const Estring& host, int32_t port, std::vector<PeerAddress>& peers) {
  in6_addr ipv6;
  if (IsDottedQuadText(host)) {
    ParseDottedQuad(host.Text(), Address);
    peers.push_back(Ipv4Peer(Address, port));
    return LastError = 0;
  }
  if (inet_pton(AF_INET6, host.Text(), &ipv6) == 1) {
    peers.push_back(Ipv6Peer(ipv6, port));
    return LastError = 0;
  }
  LastError = LookUpAll(host.Text(), port, peers);
  if (LastError == 0 && peers[0].Family() == AF_INET) NotePeer(peers[0]);
  return LastError;
}

// The object's own socket carries the first attempt: made for the first
// address's family (a socket of the other family is replaced), and bound
// to LocalAddress for IPv4.
int NetTcpSocket::PrepareFirstSocket(int family) {
  if (Handle != kNoSocket) {
    int current = FamilyOf(Handle);
    if (current >= 0 && current != family) CloseHandle();
  }
  if (Handle == kNoSocket) {
    ChangeHandle(CreateTcpSocket(family));
    if (Handle == kNoSocket) return LastError = LastSocketError();
  }
  if (family == AF_INET && !IsZeroAddress(LocalAddress)) {
    sockaddr_in local = SocketAddress(LocalAddress, 0);
    if (bind(Handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      return LastError = CloseAfterFailure();
    }
  }
  return LastError = 0;
}

int NetTcpSocket::Connect(Estring host, int32_t port) {
  Host = host;
  Port = port;
  if (!IsConnectablePort(port)) return LastError = CloseAfterFailure(kPortOutOfRange);
  std::vector<PeerAddress> peers;
  if (ResolvePeers(host, port, peers) != 0) return LastError;
  if (PrepareFirstSocket(peers[0].Family()) != 0) return LastError;
  ConnectRace race(peers, LocalAddress, ConnectTimeout);
  int code = race.Run(Handle);
  if (code != 0) return LastError = CloseAfterFailure(code);
  if (race.WinnerSocket() != Handle) {
    CloseHandle();
    ChangeHandle(race.WinnerSocket());
  }
  NotePeer(peers[race.Winner()]);
  return LastError = 0;
}

void NetTcpSocket::NotePeer(const PeerAddress& peer) {
  PeerIsIpv6 = peer.Family() == AF_INET6;
  if (PeerIsIpv6) {
    std::memcpy(Ipv6Address, &reinterpret_cast<const sockaddr_in6*>(&peer.Storage)->sin6_addr, 16);
  } else {
    std::memcpy(Address, &reinterpret_cast<const sockaddr_in*>(&peer.Storage)->sin_addr.s_addr, 4);
  }
}

void NetTcpSocket::StartDeadline() {
  deadline_ = MonotonicNow();
  deadline_.tv_sec += WholeLimit;
  deadline_set_ = true;
}

int NetTcpSocket::WaitMilliseconds() const {
  int limit = Timeout == kBlockWithoutLimit ? -1 : PollMilliseconds(Timeout);
  if (!deadline_set_) return limit;
  int left = static_cast<int>(std::min<int64_t>(MillisecondsUntil(deadline_), INT_MAX));
  return limit < 0 ? left : std::min(limit, left);
}

int NetTcpSocket::CloseAfterFailure() { return CloseAfterFailure(LastSocketError()); }

int NetTcpSocket::CloseAfterFailure(int code) {
  EndTls();
  CloseHandle();
  return code;
}

void NetTcpSocket::ChangeHandle(int handle) {
  Handle = handle;
  if (handle_listener_ != nullptr) handle_listener_->HandleChanged(handle);
}

void NetTcpSocket::CloseHandle() {
  // Connect refuses a port before it makes a socket, so there may be none.
  if (Handle == kNoSocket) return;
  const int closing = Handle;
  ChangeHandle(kNoSocket);
  close(closing);
}

void NetTcpSocket::SetHandleListener(HandleListener* listener) {
  handle_listener_ = listener;
  if (listener != nullptr) listener->HandleChanged(Handle);
}

int NetTcpSocket::Wait(short events) {
  if (Timeout == kBlockWithoutLimit && !deadline_set_) return 0;
  int code = PollReady(Handle, events, WaitMilliseconds());
  if (code != 0) LastError = code;
  return code;
}

int NetTcpSocket::Send(const char* data, int32_t length) {
  if (tls_ != nullptr) return TlsSend(data, length);
  int32_t sent = 0;
  while (sent < length) {
    if (Handle == kNoSocket) return LastError = kNotASocket;
    const size_t left = static_cast<size_t>(length - sent);
    // MSG_NOSIGNAL: a connection the peer closed gives EPIPE, not SIGPIPE.
    // Bytes that the socket's buffer takes at once need no wait before
    // them: a request nearly always goes so.
    ssize_t accepted = send(Handle, data + sent, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (accepted < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Wait(POLLOUT) != 0) return LastError;
      accepted = send(Handle, data + sent, left, MSG_NOSIGNAL);
    }
    if (accepted < 0) return LastError = LastSocketError();
    sent += static_cast<int32_t>(accepted);
  }
  return 0;
}

int NetTcpSocket::Recv(char* destination, int32_t maximum, int32_t& received) {
  received = 0;
  if (maximum <= 0) return 0;
  if (BufferPos < BufferCount) {
    int32_t count = std::min(maximum, BufferCount - BufferPos);
    std::memcpy(destination, Buffer + BufferPos, static_cast<size_t>(count));
    BufferPos += count;
    received = count;
    return 0;
  }
  if (tls_ != nullptr) return TlsRecv(destination, maximum, received);
  // Not to wait is to take what is there: no poll before it.
  const bool waits = Timeout >= 0;
  if (waits && Wait(POLLIN) != 0) return LastError;
  if (Handle == kNoSocket) return LastError = kNotASocket;
  ssize_t count = recv(Handle, destination, static_cast<size_t>(maximum), waits ? 0 : MSG_DONTWAIT);
  if (count < 0 && !waits && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return LastError = kTimedOut;
  }
  if (count < 0) return LastError = LastSocketError();
  if (count == 0) return LastError = kPeerClosed;
  received = static_cast<int32_t>(count);
  return 0;
}

bool NetTcpSocket::HandleCarriesPlainStream() const {
  if (Handle == kNoSocket) return false;
  // A session the kernel decrypts leaves plain data on the descriptor.
  return tls_ == nullptr || tls_->KernelDecrypts();
}

int NetTcpSocket::RecvIntoPipe(int pipe_write_end, int32_t maximum, int32_t& received) {
  received = 0;
  if (HasBufferedBytes() || !HandleCarriesPlainStream()) return kSpliceRefused;
  if (maximum <= 0) return 0;
  if (Wait(POLLIN) != 0) return LastError;
  // The pipe has room, so only the socket could make the call wait, and the
  // wait above found it ready.
  ssize_t count = splice(Handle, nullptr, pipe_write_end, nullptr, static_cast<size_t>(maximum),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (count < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
    return kSpliceRefused;
  }
  if (count < 0) return LastError = LastSocketError();
  if (count == 0) return LastError = kPeerClosed;
  received = static_cast<int32_t>(count);
  return 0;
}

int32_t NetTcpSocket::BufferedBytes() const {
  return HasBufferedBytes() ? BufferCount - BufferPos : 0;
}

int NetTcpSocket::SendString(Estring text) {
  return Send(text.Text(), static_cast<int32_t>(text.Length()));
}

int NetTcpSocket::SendLine(Estring text) {
  text += "\r\n";
  return SendString(text);
}

int32_t NetTcpSocket::RecvSome(char* destination, int32_t maximum) {
  int32_t received = 0;
  Recv(destination, maximum, received);
  return received;
}

bool NetTcpSocket::HasBufferedBytes() const { return BufferPos < BufferCount; }

// A failed refill keeps BufferPos, so the buffer still counts as empty.
bool NetTcpSocket::RefillBuffer() {
  BufferCount = RecvSome(Buffer, kBufferSize);
  if (BufferCount == 0) return false;
  BufferPos = 0;
  return true;
}

int NetTcpSocket::ReadChar() {
  if (!HasBufferedBytes() && !RefillBuffer()) return -1;
  return static_cast<unsigned char>(Buffer[BufferPos++]);
}

namespace {

// Appends count bytes, zero bytes left out, to a line of the given length;
// returns the line's new length.
uint32_t AppendRun(Estring& line, uint32_t length, const char* bytes, uint32_t count) {
  char run[NetTcpSocket::kBufferSize];
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != '\0') run[kept++] = bytes[i];
  }
  line.Append(run, kept, length);
  return length + kept;
}

// The line feed never reaches the line, so only carriage returns remain.
uint32_t CutTrailingCarriageReturns(Estring& line, uint32_t length) {
  uint32_t kept = length;
  while (kept > 0 && line[static_cast<int32_t>(kept - 1)] == '\r') --kept;
  if (kept < length) line[static_cast<int32_t>(kept)] = '\0';
  return kept;
}

}  // namespace

int NetTcpSocket::ReadLine(Estring& line) { return ReadLine(line, kMaxLineLength); }

// Works on whole runs of the buffer up to the next line feed instead of one
// ReadChar per byte; the bytes consumed and the refills made are the same.
// The line's length is kept, never measured, so a long line costs linear time.
int NetTcpSocket::ReadLine(Estring& line, uint32_t max_length) {
  max_length = std::min(max_length, kMaxLineLength);
  line = "";
  uint32_t length = 0;
  uint32_t taken = 0;  // bytes of the line consumed, zero bytes included
  bool read_any = false;
  for (;;) {
    if (!HasBufferedBytes() && !RefillBuffer()) break;
    read_any = true;
    const char* start = Buffer + BufferPos;
    uint32_t available = static_cast<uint32_t>(BufferCount - BufferPos);
    const void* feed = std::memchr(start, '\n', available);
    uint32_t run =
        feed == nullptr ? available : static_cast<uint32_t>(static_cast<const char*>(feed) - start);
    bool too_long = run > max_length - taken;
    if (too_long) run = max_length - taken;
    length = AppendRun(line, length, start, run);
    BufferPos += static_cast<int32_t>(run);
    if (too_long || line.Truncated()) return kLineTooLong;
    taken += run;
    if (feed != nullptr) {
      ++BufferPos;
      break;
    }
  }
  if (!read_any) return kNoLine;
  return static_cast<int>(CutTrailingCarriageReturns(line, length));
}

int NetTcpSocket::RecvFull(char* destination, int32_t length, int32_t& received) {
  received = 0;
  while (received < length) {
    int32_t count = 0;
    int code = Recv(destination + received, length - received, count);
    received += count;
    if (code != 0) return code;
  }
  return 0;
}

int NetTcpSocket::SetLocalAddress(Estring host) { return Resolve(host, LocalAddress); }

std::unique_ptr<NetTcpSocket> NetTcpSocket::Listen(int32_t port) { return Listen(port, -1); }

std::unique_ptr<NetTcpSocket> NetTcpSocket::Listen(int32_t port, int32_t time_out) {
  if (Handle == kNoSocket) {
    // A failed creation shows as the bind's failure on kNoSocket.
    ChangeHandle(CreateTcpSocket());
    Listening = false;
  }
  if (!Listening && !StartListening(port)) return nullptr;
  if (time_out >= 0) {
    int code = WaitReady(Handle, POLLIN, time_out);
    if (code != 0) {
      LastError = code;
      return nullptr;
    }
  }
  return Accept();
}

// SO_REUSEADDR lets a port be bound again while connections of an earlier
// listener on it linger in TIME_WAIT, so tests can reuse ports at once.
// Linux still refuses two listeners on one port.
bool NetTcpSocket::StartListening(int32_t port) {
  int on = 1;
  setsockopt(Handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = SocketAddress(LocalAddress, port);
  if (bind(Handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    LastError = LastSocketError();
    return false;
  }
  LastError = 0;
  if (listen(Handle, kListenBacklog) != 0) {
    LastError = LastSocketError();
    return false;
  }
  Listening = true;
  return true;
}

std::unique_ptr<NetTcpSocket> NetTcpSocket::Accept() {
  sockaddr_in peer;
  socklen_t peer_size = sizeof peer;
  int accepted = accept4(Handle, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
  if (accepted < 0) {
    LastError = LastSocketError();
    return nullptr;
  }
  std::unique_ptr<NetTcpSocket> connection(new (std::nothrow) NetTcpSocket(accepted));
  if (connection == nullptr) {
    close(accepted);
    LastError = kNoBufferSpace;
    return nullptr;
  }
  std::memcpy(connection->Address, &peer.sin_addr.s_addr, 4);
  return connection;
}

int NetTcpSocket::Close() {
  EndTls();
  if (Handle != kNoSocket) {
    const int closing = Handle;
    ChangeHandle(kNoSocket);
    LastError = close(closing) == 0 ? 0 : -1;
  }
  return LastError;
}

int32_t NetTcpSocket::LocalPort() const {
  if (Handle == kNoSocket) return -1;
  sockaddr_in local;
  socklen_t size = sizeof local;
  if (getsockname(Handle, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
  return ntohs(local.sin_port);
}

Estring NetTcpSocket::PeerAddressText() const {
  if (PeerIsIpv6) {
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, Ipv6Address, text, sizeof text) == nullptr) return "";
    return Estring(text);
  }
  Estring text = Estring::FromNumber(Address[0]);
  for (int i = 1; i < 4; ++i) text += "." + Estring::FromNumber(Address[i]);
  return text;
}

Estring NetTcpSocket::PeerName() const {
  in6_addr ipv6;
  std::memcpy(&ipv6, Ipv6Address, sizeof ipv6);
  PeerAddress peer = PeerIsIpv6 ? Ipv6Peer(ipv6, 0) : Ipv4Peer(Address, 0);
  char name[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer.Storage), peer.Length, name, sizeof name,
                  nullptr, 0, NI_NAMEREQD) != 0) {
    return PeerAddressText();
  }
  return Estring(name);
}

// A second start runs the new session inside the first one (a tunnel
// through an https proxy); the first one then only carries it.
int NetTcpSocket::StartTls(const Estring& host_name) {
  if (Handle == kNoSocket) return LastError = kNotASocket;
  tls_error_text_ = "";
  if (tls_ != nullptr && tls_->RunsInsideTls()) {
    return FailTls(kTlsError, "TLS was already started inside TLS on this connection");
  }
  if (HasBufferedBytes()) {
    return FailTls(kTlsError, "the server sent data before the TLS handshake");
  }
  int code = MakeNonBlocking(Handle);
  if (code != 0) return FailTls(code);
  // The handshake sends small records one after another: with Nagle's
  // algorithm the second waits for the peer's delayed ACK of the first,
  // 40 ms per handshake. A failure only costs that time.
  const int on = 1;
  setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::unique_ptr<TlsSession> session(new (std::nothrow) TlsSession);
  if (session == nullptr) return FailTls(kNoBufferSpace);
  std::unique_ptr<TlsCarrier> carrier = TakeTlsCarrier();
  if (carrier == nullptr) return FailTls(kNoBufferSpace);
  tls_ = std::move(session);
  code = tls_->Begin(std::move(carrier), host_name.Text(), IpLiteralOf(host_name));
  StartDeadline();
  if (code == 0) code = RunTls([this](TlsWait& wait) { return tls_->Handshake(wait); });
  ClearDeadline();
  if (code != 0) return FailTls(code);
  return LastError = 0;
}

std::unique_ptr<TlsCarrier> NetTcpSocket::TakeTlsCarrier() {
  if (tls_ != nullptr) return std::move(tls_);
  return std::unique_ptr<TlsCarrier>(new (std::nothrow) DescriptorCarrier(Handle));
}

int NetTcpSocket::FailTls(int code, const char* reason) {
  if (reason != nullptr) {
    tls_error_text_ = reason;
  } else if (code == kTlsError && tls_ != nullptr) {
    tls_error_text_ = tls_->ErrorText();
  }
  EndTls();
  CloseHandle();
  return LastError = code;
}

// The socket is non-blocking under TLS, so Timeout 0 (the call blocks)
// becomes a wait without limit.
template <typename Step>
int NetTcpSocket::RunTls(Step step) {
  for (;;) {
    TlsWait wait = TlsWait::kNone;
    int code = step(wait);
    if (code != 0 || wait == TlsWait::kNone) return code;
    short events = wait == TlsWait::kReadable ? POLLIN : POLLOUT;
    code = PollReady(Handle, events, WaitMilliseconds());
    if (code != 0) return code;
  }
}

int NetTcpSocket::TlsSend(const char* data, int32_t length) {
  int32_t sent = 0;
  while (sent < length) {
    int32_t written = 0;
    int code = RunTls(
        [&](TlsWait& wait) { return tls_->Write(data + sent, length - sent, written, wait); });
    if (code != 0) return NoteTlsFailure(code);
    sent += written;
  }
  return 0;
}

int NetTcpSocket::TlsRecv(char* destination, int32_t maximum, int32_t& received) {
  int code =
      RunTls([&](TlsWait& wait) { return tls_->Read(destination, maximum, received, wait); });
  return code == 0 ? 0 : NoteTlsFailure(code);
}

bool NetTcpSocket::TlsStreamCut() const {
  return tls_ != nullptr && LastError == kPeerClosed && !tls_->CloseNotifyReceived();
}

// A session inside another sends its close_notify through the outer one,
// which then sends its own.
void NetTcpSocket::EndTls() { tls_.reset(); }

int NetTcpSocket::NoteTlsFailure(int code) {
  if (code == kTlsError) tls_error_text_ = tls_->ErrorText();
  return LastError = code;
}
