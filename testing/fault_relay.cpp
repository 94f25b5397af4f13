/*
 * Accepts loopback connections on one thread and relays each on a further one, breaking it off
 * where its fault says. Serve picks the fault by arrival number, PassAnswer moves the bytes, and
 * Relay records the outcome and closes the client to match. The relay threads share both logs
 * under mutex_. The byte that Stop writes to the pipe is never read, so it stays readable and
 * wakes Serve and every relay alike.
 */
#include "testing/fault_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kBlock = 16384;

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A close that sends a reset instead of a FIN.
void CloseWithReset(int fd) {
  // Lingering switched on with a time of zero makes close drop unsent data and send the reset.
  linger abort_on_close = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close(fd);
}

// The value of a header line of the request head, "-" when none.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // The leading CR LF ties the match to the start of a line and keeps the request line out; the
  // name must match in case too.
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "-";
  // The 4 counts the CR LF before the name and the ": " after it.
  size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

const char* FaultName(Fault::Kind kind) {
  switch (kind) {
    case Fault::kPass:
      return "passed all";
    case Fault::kCutWithFin:
      return "cut with FIN";
    case Fault::kCutWithReset:
      return "cut with reset";
    case Fault::kStall:
      return "stalled";
    case Fault::kRefuse:
      return "refused with reset";
  }
  return "";
}

}  // namespace

FaultRelay::FaultRelay(int server_port, std::vector<Fault> faults)
    : server_port_(server_port), faults_(std::move(faults)) {
  // The pipe has to exist before the thread starts, since Serve polls it at once.
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  thread_ = std::thread([this] { Serve(); });
}

FaultRelay::~FaultRelay() {
  Stop();
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

void FaultRelay::Stop() {
  // After a completed Stop the thread is no longer joinable, so the destructor's call does
  // nothing.
  if (!thread_.joinable()) return;
  char byte = 's';
  if (write(stop_pipe_[1], &byte, 1) != 1) return;
  thread_.join();
}

std::vector<std::string> FaultRelay::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<std::string> FaultRelay::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FaultRelay::Note(const std::string& request, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both lists grow under one lock, so entry i of each belongs to the same connection.
  requests_.push_back(request);
  log_.push_back(line);
}

// Each connection is relayed on a thread of its own, so that a client with
// several connections at once gets its answers side by side.
void FaultRelay::Serve() {
  std::vector<std::thread> relays;
  for (size_t number = 1;; ++number) {
    pollfd watched[2] = {{listener_.Descriptor(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(watched, 2, -1) <= 0 || watched[1].revents != 0) break;
    int client = accept4(listener_.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    // Numbers start at 1: with two faults, connection 2 plays faults_[1] and connection 3 a
    // default Fault, which passes everything.
    const Fault fault = number <= faults_.size() ? faults_[number - 1] : Fault();
    relays.emplace_back([this, client, fault, number] { Relay(client, fault, number); });
  }
  // The relay threads use this object, so Serve outlasts them and joining thread_ in Stop covers
  // them too.
  for (std::thread& relay : relays) relay.join();
}

void FaultRelay::Relay(int client, const Fault& fault, size_t number) {
  const std::string tag = "connection " + std::to_string(number) + ": ";
  if (fault.What == Fault::kRefuse) {
    CloseWithReset(client);
    // A refused connection still adds an empty request, which keeps Requests() in step with Log().
    Note("", tag + FaultName(fault.What));
    return;
  }
  int server = ConnectTo(server_port_);
  std::string head;
  const int64_t passed = server >= 0 ? PassAnswer(client, server, fault, head) : 0;
  if (server >= 0) close(server);
  // An answer that ends before the limit did not meet its fault: with AfterBytes 1000 and 600
  // bytes passed, the log says "passed all" and the close is a normal one.
  const bool faulted = fault.What != Fault::kPass && passed >= fault.AfterBytes;
  const std::string request_line = head.substr(0, head.find("\r\n"));
  // Noted before the close below, so a client that sees its connection cut finds the entry already
  // there.
  Note(head, tag + request_line + "; Range " + HeaderValue(head, "Range") + "; If-Range " +
                 HeaderValue(head, "If-Range") + "; " + std::to_string(passed) + " answer bytes, " +
                 FaultName(faulted ? fault.What : Fault::kPass));
  if (faulted && fault.What == Fault::kCutWithReset) {
    CloseWithReset(client);
  } else {
    close(client);
  }
}

// Both directions at once, so that a stream that is no HTTP (a TLS
// handshake) passes too; the client's bytes up to the end of the request
// head are kept in head. Ends when either side closes, the relay stops, or
// the fault's limit is reached (a stall then waits for the client's close).
int64_t FaultRelay::PassAnswer(int client, int server, const Fault& fault, std::string& head) {
  const bool limited = fault.What != Fault::kPass;
  int64_t passed = 0;
  char block[kBlock];
  for (;;) {
    // Checked before any reading, so a cut with AfterBytes 0 ends the connection before the
    // request is forwarded.
    const bool at_limit = limited && passed >= fault.AfterBytes;
    if (at_limit && fault.What != Fault::kStall) return passed;
    // poll skips a negative descriptor, so during a stall the server is no longer watched and its
    // revents stay 0.
    pollfd watched[3] = {
        {stop_pipe_[0], POLLIN, 0}, {client, POLLIN, 0}, {at_limit ? -1 : server, POLLIN, 0}};
    if (poll(watched, 3, -1) <= 0 || watched[0].revents != 0) return passed;
    if (watched[1].revents != 0) {
      ssize_t count = recv(client, block, sizeof block, 0);
      if (count <= 0) return passed;
      // The block that completes the head is appended whole, including any bytes behind the empty
      // line.
      if (head.find("\r\n\r\n") == std::string::npos)
        head.append(block, static_cast<size_t>(count));
      // In a stall the client's bytes are read and dropped, so that its close still shows as a
      // count of 0. MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
      if (!at_limit && send(server, block, static_cast<size_t>(count), MSG_NOSIGNAL) != count) {
        return passed;
      }
    }
    if (watched[2].revents == 0) continue;
    // Never reads past the limit: with AfterBytes 20000, a full first block of 16384 leaves room
    // for 3616. Room cannot be 0 here, as the server is not watched at the limit; a recv of 0
    // bytes would look like a close.
    size_t room = limited
                      ? static_cast<size_t>(std::min<int64_t>(kBlock, fault.AfterBytes - passed))
                      : kBlock;
    ssize_t count = recv(server, block, room, 0);
    if (count <= 0) return passed;
    if (send(client, block, static_cast<size_t>(count), MSG_NOSIGNAL) != count) return passed;
    passed += count;
  }
}
