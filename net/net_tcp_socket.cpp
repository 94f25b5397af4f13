#include "net/net_tcp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/platform_error.h"
#include "text/ascii.h"

namespace {

constexpr int kTimedOut = 10060;
constexpr int kNotASocket = 10038;
constexpr int kNoBufferSpace = 10055;
constexpr int kPeerClosed = -1;
constexpr int kListenBacklog = 5;

int LastSocketError() { return SocketErrorFromErrno(errno); }

// Close-on-exec so that no child process inherits a connection.
int CreateTcpSocket() {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

sockaddr_in SocketAddress(const uint8_t address[4], int32_t port) {
  sockaddr_in result;
  std::memset(&result, 0, sizeof result);
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&result.sin_addr.s_addr, address, 4);
  return result;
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

int LookUpIpv4(const char* name, uint8_t destination[4]) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  int result = getaddrinfo(name, nullptr, &hints, &answer);
  if (result != 0) return SocketErrorFromLookup(result, errno);
  const auto* first = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  std::memcpy(destination, &first->sin_addr.s_addr, 4);
  freeaddrinfo(answer);
  return 0;
}

// poll takes milliseconds in an int: the seconds are clamped into it, and a
// negative limit waits no time at all.
int PollMilliseconds(int32_t seconds) {
  int64_t milliseconds = static_cast<int64_t>(seconds) * 1000;
  return static_cast<int>(std::clamp<int64_t>(milliseconds, 0, INT_MAX));
}

// 0 when the descriptor became ready for `events` within the limit, 10060
// when it did not, else the failure's code. An error or hang-up on the socket
// counts as ready: the following call reports it.
int WaitReady(int handle, short events, int32_t seconds) {
  if (handle == NetTcpSocket::kNoSocket) return kNotASocket;
  pollfd watched = {handle, events, 0};
  int ready = poll(&watched, 1, PollMilliseconds(seconds));
  if (ready < 0) return LastSocketError();
  return ready == 0 ? kTimedOut : 0;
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
  if (Handle == kNoSocket) return;
  shutdown(Handle, SHUT_RDWR);
  close(Handle);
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

int NetTcpSocket::Connect(Estring host, int32_t port) {
  Host = host;
  Port = port;
  if (Resolve(host, Address) != 0) return LastError;
  if (Handle == kNoSocket) {
    Handle = CreateTcpSocket();
    if (Handle == kNoSocket) return LastError = LastSocketError();
  }
  if (!IsZeroAddress(LocalAddress)) {
    sockaddr_in local = SocketAddress(LocalAddress, 0);
    if (bind(Handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      return LastError = CloseAfterFailure();
    }
  }
  sockaddr_in peer = SocketAddress(Address, port);
  if (connect(Handle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    return LastError = CloseAfterFailure();
  }
  return LastError = 0;
}

int NetTcpSocket::CloseAfterFailure() {
  int code = LastSocketError();
  close(Handle);
  Handle = kNoSocket;
  return code;
}

int NetTcpSocket::Wait(short events) {
  if (Timeout == kBlockWithoutLimit) return 0;
  int code = WaitReady(Handle, events, Timeout);
  if (code != 0) LastError = code;
  return code;
}

int NetTcpSocket::Send(const char* data, int32_t length) {
  int32_t sent = 0;
  while (sent < length) {
    if (Wait(POLLOUT) != 0) return LastError;
    if (Handle == kNoSocket) return LastError = kNotASocket;
    // MSG_NOSIGNAL: a connection the peer closed gives EPIPE, not SIGPIPE.
    ssize_t accepted = send(Handle, data + sent,
                            static_cast<size_t>(length - sent), MSG_NOSIGNAL);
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
  if (Wait(POLLIN) != 0) return LastError;
  if (Handle == kNoSocket) return LastError = kNotASocket;
  ssize_t count = recv(Handle, destination, static_cast<size_t>(maximum), 0);
  if (count < 0) return LastError = LastSocketError();
  if (count == 0) return LastError = kPeerClosed;
  received = static_cast<int32_t>(count);
  return 0;
}

bool NetTcpSocket::HandleCarriesPlainStream() const { return Handle != kNoSocket; }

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

// Appends count bytes to a terminated line; zero bytes add nothing to it.
void AppendRun(Estring& line, const char* bytes, int32_t count) {
  char run[NetTcpSocket::kBufferSize + 1];
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (bytes[i] != '\0') run[kept++] = bytes[i];
  }
  run[kept] = '\0';
  line += run;
}

// The line feed never reaches the line, so only carriage returns remain.
void CutTrailingCarriageReturns(Estring& line) {
  int32_t length = static_cast<int32_t>(line.Length());
  int32_t kept = length;
  while (kept > 0 && line[kept - 1] == '\r') --kept;
  if (kept < length) line[kept] = '\0';
}

}  // namespace

// Works on whole runs of the buffer up to the next line feed instead of one
// ReadChar per byte; the bytes consumed and the refills made are the same.
int NetTcpSocket::ReadLine(Estring& line) {
  line = "";
  bool read_any = false;
  for (;;) {
    if (!HasBufferedBytes() && !RefillBuffer()) break;
    read_any = true;
    const char* start = Buffer + BufferPos;
    int32_t available = BufferCount - BufferPos;
    const void* feed = std::memchr(start, '\n', static_cast<size_t>(available));
    int32_t run = feed == nullptr
                      ? available
                      : static_cast<int32_t>(static_cast<const char*>(feed) - start);
    AppendRun(line, start, run);
    BufferPos += run;
    if (feed != nullptr) {
      ++BufferPos;
      break;
    }
  }
  if (!read_any) return -1;
  CutTrailingCarriageReturns(line);
  return static_cast<int>(line.Length());
}

int NetTcpSocket::RecvFull(char* destination, int32_t length,
                           int32_t& received) {
  received = 0;
  while (received < length) {
    int32_t count = 0;
    int code = Recv(destination + received, length - received, count);
    received += count;
    if (code != 0) return code;
  }
  return 0;
}

int NetTcpSocket::SetLocalAddress(Estring host) {
  return Resolve(host, LocalAddress);
}

std::unique_ptr<NetTcpSocket> NetTcpSocket::Listen(int32_t port) {
  return Listen(port, -1);
}

std::unique_ptr<NetTcpSocket> NetTcpSocket::Listen(int32_t port,
                                                   int32_t time_out) {
  if (Handle == kNoSocket) {
    // A failed creation shows as the bind's failure on kNoSocket.
    Handle = CreateTcpSocket();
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
  int accepted = accept4(Handle, reinterpret_cast<sockaddr*>(&peer),
                         &peer_size, SOCK_CLOEXEC);
  if (accepted < 0) {
    LastError = LastSocketError();
    return nullptr;
  }
  std::unique_ptr<NetTcpSocket> connection(new (std::nothrow)
                                               NetTcpSocket(accepted));
  if (connection == nullptr) {
    close(accepted);
    LastError = kNoBufferSpace;
    return nullptr;
  }
  std::memcpy(connection->Address, &peer.sin_addr.s_addr, 4);
  return connection;
}

int NetTcpSocket::Close() {
  if (Handle != kNoSocket) {
    LastError = close(Handle) == 0 ? 0 : -1;
    Handle = kNoSocket;
  }
  return LastError;
}

Estring NetTcpSocket::PeerAddressText() const {
  Estring text = Estring::FromNumber(Address[0]);
  for (int i = 1; i < 4; ++i) text += "." + Estring::FromNumber(Address[i]);
  return text;
}

Estring NetTcpSocket::PeerName() const {
  sockaddr_in peer = SocketAddress(Address, 0);
  char name[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof peer, name,
                  sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
    return PeerAddressText();
  }
  return Estring(name);
}
