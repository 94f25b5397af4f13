/*
 * Runs a small CONNECT proxy on a loopback port, with one background thread that serves one client
 * at a time. Each connection goes through reading the head, recording it, deciding on a status
 * and, for 200, relaying bytes both ways until both sides close or a configured cut is reached.
 * Waits for input go through WaitReadable, which also watches a stop pipe, so Stop can end the
 * thread while it waits. The list of recorded requests is shared with callers and guarded by a
 * mutex.
 */
#include "testing/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kBlockSize = 16384;

void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

// Loops because send may accept only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false result, where SIGPIPE would by default end the whole test program.
bool SendAll(int fd, const char* bytes, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t count = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }

// Gives the offset just past the first blank line, whether lines end in CRLF or bare LF, or npos
// if there is none yet. For "A\r\n\r\nB" the match is at 1 and the result is 5.
size_t HeadEnd(const std::string& bytes) {
  size_t crlf = bytes.find("\r\n\r\n");
  size_t lf = bytes.find("\n\n");
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return crlf + 4;
  return lf == std::string::npos ? std::string::npos : lf + 2;
}

// Text after the last newline is dropped. A complete head ends in a blank line, so its last entry
// is an empty string.
std::vector<std::string> Lines(const std::string& head) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = head.find('\n'); end != std::string::npos; end = head.find('\n', start)) {
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of the first header line called name (in any letter case);
// found tells whether there is one.
std::string HeaderValue(const std::vector<std::string>& lines, const std::string& name,
                        bool& found) {
  found = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The colon must stand right after the name, so a longer header name with the same beginning
    // does not match. The size test keeps that index inside the line.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      found = true;
      return Trimmed(line.substr(name.size() + 1));
    }
  }
  return "";
}

// "CONNECT host:port HTTP/1.x" into host and port; false for anything else.
bool ParseConnectLine(const std::string& line, std::string& host, int& port) {
  const std::string method = "CONNECT ";
  if (line.compare(0, method.size(), method) != 0) return false;
  size_t space = line.find(' ', method.size());
  if (space == std::string::npos || line.compare(space + 1, 7, "HTTP/1.") != 0) return false;
  std::string authority = line.substr(method.size(), space - method.size());
  // The last colon separates the port, so "[::1]:443" gives "[::1]" and "443".
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || colon + 1 == authority.size()) return false;
  std::string digits = authority.substr(colon + 1);
  // At most five digits keeps atoi within int: 99999 converts and is then refused by the range
  // test below.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) {
    return false;
  }
  host = authority.substr(0, colon);
  port = std::atoi(digits.c_str());
  return port > 0 && port < 65536;
}

// The address and port of host when it is on 127.0.0.0/8 or ::1 (an IPv6
// literal in brackets). A name with a final dot is the same name (the
// system's resolver here knows "localhost" only).
bool LoopbackAddress(std::string host, int port, sockaddr_storage& address) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &peer.sin6_addr) != 1 ||
        !IN6_IS_ADDR_LOOPBACK(&peer.sin6_addr)) {
      return false;
    }
    std::memcpy(&address, &peer, sizeof peer);
    return true;
  }
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) return false;
  // Only the first answer counts; the hints limit it to IPv4, which makes the cast valid.
  sockaddr_in peer = *reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  freeaddrinfo(answer);
  peer.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&address, &peer, sizeof peer);
  return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

int ConnectTo(const sockaddr_storage& address) {
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The length must fit the family, since sockaddr_storage is larger than either address.
  const socklen_t length =
      address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Answer(int status) {
  switch (status) {
    case 200:
      return "HTTP/1.1 200 Connection established\r\n\r\n";
    case 407:
      return "HTTP/1.1 407 Proxy Authentication Required\r\n"
             "Proxy-Authenticate: Basic realm=\"tugline test proxy\"\r\n"
             "Content-Length: 0\r\n\r\n";
    case 403:
      return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    case 502:
      return "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    default:
      return "HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Length: 0\r\n\r\n";
  }
}

}  // namespace

ConnectProxy::ConnectProxy(ConnectProxyOptions options) : options_(std::move(options)) {
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) Fail("pipe2");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Fail("socket");
  // The port stays zero, so the system picks a free one and getsockname below reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0) Fail("bind");
  if (listen(listener_, 8) != 0) Fail("listen");
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Serve uses the listener and the stop pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

ConnectProxy::~ConnectProxy() { Stop(); }

// The thread is joined before the descriptors are closed, so it can't poll a closed or reused
// number. Setting them to -1 makes a repeated call harmless.
void ConnectProxy::Stop() {
  if (thread_.joinable()) {
    char signal_byte = 's';
    // Nothing reads this byte, so the pipe stays readable and every later WaitReadable returns -1
    // too, which ends first the connection and then the accept loop.
    if (write(stop_pipe_[1], &signal_byte, 1) != 1) Fail("write");
    thread_.join();
  }
  for (int* fd : {&listener_, &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::vector<std::string> ConnectProxy::Requests() const {
  // Returns a copy made under the lock, as the serving thread may be appending.
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ConnectProxy::Serve() {
  while (WaitReadable({listener_}) == 0) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0 && errno == EINTR) continue;
    if (client < 0) return;
    ServeConnection(client);
    close(client);
  }
}

void ConnectProxy::ServeConnection(int client) {
  std::string head;
  std::string rest;
  if (!ReadHead(client, head, rest)) return;
  {
    // Recorded before the decision, so refused requests are listed too. The lock ends with this
    // block and is not held during the relay.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(head);
  }
  int target = -1;
  int status = Decide(head, target);
  if (!SendAll(client, Answer(status)) || status != 200) {
    shutdown(client, SHUT_WR);
  } else {
    Relay(client, target, rest);
  }
  // Decide opens the target, but it is closed here whichever way the connection ended.
  if (target >= 0) close(target);
}

bool ConnectProxy::ReadHead(int client, std::string& head, std::string& rest) {
  std::string bytes;
  char block[1024];
  size_t end = std::string::npos;
  while ((end = HeadEnd(bytes)) == std::string::npos) {
    if (WaitReadable({client}) != 0) return false;
    ssize_t count = recv(client, block, sizeof block, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.append(block, static_cast<size_t>(count));
  }
  head = bytes.substr(0, end);
  // The client may have sent tunnel bytes along with the head; Relay forwards them first.
  rest = bytes.substr(end);
  return true;
}

// The checks run in order: missing or wrong credentials give 407 even when RefuseWith is set, and
// RefuseWith comes before the request line is parsed. The target is opened only after all of them
// pass.
int ConnectProxy::Decide(const std::string& head, int& target) {
  std::vector<std::string> lines = Lines(head);
  if (!options_.RequiredAuthorization.empty()) {
    bool found = false;
    std::string value = HeaderValue(lines, "Proxy-Authorization", found);
    if (!found || value != options_.RequiredAuthorization) return 407;
  }
  if (options_.RefuseWith != 0) return options_.RefuseWith;
  std::string host;
  int port = 0;
  sockaddr_storage address{};
  if (lines.empty() || !ParseConnectLine(lines[0], host, port) ||
      !LoopbackAddress(host, port, address)) {
    return 403;
  }
  target = ConnectTo(address);
  return target >= 0 ? 200 : 502;
}

// Each side's close is passed on as a half close to the other side.
void ConnectProxy::Relay(int client, int target, const std::string& early_bytes) {
  if (!SendAll(target, early_bytes)) return;
  // Counts only bytes from target to client. Zero ends the relay once the early bytes are sent; a
  // negative value never meets the tests for left > 0, so it means no cut.
  long long left = options_.CutAfterBytes;
  if (left == 0) return;
  int from_client = client;
  int from_target = target;
  char block[kBlockSize];
  while (from_client >= 0 || from_target >= 0) {
    int ready = WaitReadable({from_client, from_target});
    if (ready < 0) return;
    bool client_side = ready == 0;
    size_t wanted = sizeof block;
    // Never reads past the cut: with 20000 set, a full first block of 16384 leaves at most 3616
    // for the next read.
    if (!client_side && left > 0) wanted = std::min<size_t>(wanted, static_cast<size_t>(left));
    ssize_t count = recv(client_side ? client : target, block, wanted, 0);
    if (count < 0 && errno == EINTR) continue;
    // An end of stream and a read error are treated alike: this direction ends while the other
    // goes on.
    if (count <= 0) {
      shutdown(client_side ? target : client, SHUT_WR);
      (client_side ? from_client : from_target) = -1;
      continue;
    }
    if (!SendAll(client_side ? target : client, block, static_cast<size_t>(count))) return;
    if (!client_side && left > 0 && (left -= count) == 0) {
      shutdown(client, SHUT_WR);
      return;
    }
  }
}

// Returns the position in fds of the first ready descriptor, or -1 on stop or a poll failure.
// Skipped descriptors keep their place, so {-1, 7} gives 1 when 7 is ready.
int ConnectProxy::WaitReadable(const std::vector<int>& fds) {
  std::vector<pollfd> entries = {{stop_pipe_[0], POLLIN, 0}};
  // poll() skips negative descriptors: a side that closed is not watched.
  for (int fd : fds) entries.push_back({fd, POLLIN, 0});
  for (;;) {
    int ready = poll(entries.data(), entries.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    // The stop pipe is tested first, so a stop wins over waiting data.
    if (ready < 0 || entries[0].revents != 0) return -1;
    for (size_t i = 1; i < entries.size(); ++i) {
      // Any event counts, hang-ups and errors included; the caller's next recv or accept then
      // tells what happened.
      if (entries[i].revents != 0) return static_cast<int>(i - 1);
    }
  }
}
