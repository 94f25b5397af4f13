/*
 * Runs an accept loop on one thread and gives each connection that is to get an answer a thread of
 * its own, which reads a head, answers it and repeats while the connection may go on. The counters
 * and spans are shared under mutex_, and the end of a served connection signals room_ to an accept
 * loop waiting for a free place. Waits on sockets and rate pauses also poll stop_pipe_, so one
 * byte written there by Stop ends them and the threads can be joined.
 */
#include "testing/range_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr size_t kBlock = 64 * 1024;

// A fixture that cannot set itself up makes every test meaningless.
void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

// A linger time of 0 makes close drop the connection with a reset in place of the usual orderly
// end.
void CloseWithReset(int fd) {
  linger abort_on_close = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close(fd);
}

// The bytes a request head asks for within a body of size bytes, as
// first and last; false when it names no range.
bool RangeOf(const std::string& head, size_t size, size_t& first, size_t& last) {
  const std::string name = "\r\nRange: bytes=";
  const size_t at = head.find(name);
  if (at == std::string::npos) return false;
  const char* text = head.c_str() + at + name.size();
  char* end = nullptr;
  // strtoull stops at the first character that is no digit: for "bytes=100-199" end points at the
  // '-', first is 100 and last 199. For "bytes=100-" no digit follows, so last stays at the body's
  // end; a last beyond the body is cut to it.
  first = std::strtoull(text, &end, 10);
  last = size - 1;
  if (*end == '-' && end[1] >= '0' && end[1] <= '9') last = std::strtoull(end + 1, nullptr, 10);
  last = std::min(last, size - 1);
  return true;
}

}  // namespace

int MostAtOnce(const std::vector<AnswerSpan>& spans) {
  // +1 at each begin, -1 at each end; at one moment the ends come first.
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> steps;
  for (const AnswerSpan& span : spans) {
    steps.emplace_back(span.Begin, 1);
    steps.emplace_back(span.End, -1);
  }
  std::sort(steps.begin(), steps.end());
  int now = 0;
  int most = 0;
  // Spans 0 to 5 and 3 to 9 give the steps +1, +1, -1, -1 and a most of 2; 0 to 5 and 5 to 9 give
  // 1, since pairs sort -1 before +1 at moment 5.
  for (const auto& step : steps) most = std::max(most, now += step.second);
  return most;
}

RangeServer::RangeServer(std::string body, int at_once, Beyond beyond, int64_t bytes_per_second,
                         Gate gate)
    : body_(std::move(body)),
      at_once_(at_once),
      beyond_(beyond),
      bytes_per_second_(bytes_per_second),
      gate_(std::move(gate)) {
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) Fail("pipe2");
  thread_ = std::thread([this] { Serve(); });
}

RangeServer::~RangeServer() {
  Stop();
  for (int fd : stop_pipe_) close(fd);
}

void RangeServer::Stop() {
  // A second call, such as the destructor's after a test's own Stop, finds the thread joined and
  // does nothing.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  char byte = 's';
  // Nobody reads this byte, so the pipe stays readable and wakes every thread that polls it, now
  // or later.
  if (write(stop_pipe_[1], &byte, 1) != 1) Fail("write");
  thread_.join();
  // The accept loop is joined first: it alone adds to connections_, so the vector no longer
  // changes here.
  for (std::thread& connection : connections_) connection.join();
  listener_.Close();
}

int RangeServer::Served() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_;
}

int RangeServer::Refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

std::vector<AnswerSpan> RangeServer::Answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

void RangeServer::Serve() {
  for (;;) {
    if (beyond_ == kQueue && !WaitForRoom()) return;
    if (!WaitFor(listener_.Descriptor(), POLLIN)) return;
    const int connection = accept4(listener_.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Under kQueue this does not hold: WaitForRoom saw a free place, and only this thread raises
    // active_.
    if (active_ >= at_once_) {
      ++refused_;
      if (beyond_ == kBusy) {
        connections_.emplace_back([this, connection] { AnswerBusy(connection); });
      } else {
        CloseWithReset(connection);
      }
      continue;
    }
    ++active_;
    ++served_;
    connections_.emplace_back([this, connection] { ServeConnection(connection); });
  }
}

bool RangeServer::WaitForRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return stopping_ || active_ < at_once_; });
  return !stopping_;
}

void RangeServer::ServeConnection(int connection) {
  for (;;) {
    const std::string head = ReadHead(connection);
    if (head.empty() || !Answer(connection, head)) break;
  }
  close(connection);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
  }
  room_.notify_all();
}

void RangeServer::AnswerBusy(int connection) {
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy";
  // The request is read first, since closing a socket with unread bytes can send a reset that
  // costs the client the answer.
  if (!ReadHead(connection).empty()) SendAll(connection, answer.data(), answer.size());
  close(connection);
}

std::string RangeServer::ReadHead(int connection) {
  std::string head;
  char byte = 0;
  // One byte at a time, so that nothing of the next request is taken.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!WaitFor(connection, POLLIN)) return "";
    const ssize_t count = recv(connection, &byte, 1, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return "";
    head += byte;
  }
  return head;
}

bool RangeServer::Answer(int connection, const std::string& head) {
  const std::string gated = gate_ ? gate_(head) : "";
  // An error page is read to its stream's end by a client that asked to
  // close.
  const bool close_asked = head.find("\r\nConnection: close\r\n") != std::string::npos;
  if (!gated.empty()) return SendAll(connection, gated.data(), gated.size()) && !close_asked;
  const auto begun = std::chrono::steady_clock::now();
  const size_t size = body_.size();
  size_t first = 0;
  size_t last = size - 1;
  std::string answer = "HTTP/1.1 200 OK\r\n";
  if (RangeOf(head, size, first, last)) {
    answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
             std::to_string(last) + "/" + std::to_string(size) + "\r\n";
  }
  answer +=
      "ETag: \"r\"\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(last + 1 - first) +
      "\r\n\r\n";
  return SendAll(connection, answer.data(), answer.size()) &&
         SendBody(connection, first, last, begun);
}

bool RangeServer::SendBody(int connection, size_t first, size_t last,
                           std::chrono::steady_clock::time_point begun) {
  // For bytes 100 to 199 this sends 99 and leaves byte 199 for the end; with first equal to last
  // it sends nothing.
  if (!SendAll(connection, body_.data() + first, last - first)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({begun, std::chrono::steady_clock::now()});
  }
  return SendAll(connection, body_.data() + last, 1);
}

bool RangeServer::SendAll(int connection, const char* data, size_t size) {
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < size) {
    // The schedule counts from this call's start: at 65536 bytes per second, what follows the
    // first 65536 bytes waits until 1000 ms have passed. The first block goes out at once.
    if (bytes_per_second_ > 0 &&
        !PauseUntil(start + std::chrono::milliseconds(static_cast<int64_t>(sent) * 1000 /
                                                      bytes_per_second_))) {
      return false;
    }
    if (!WaitFor(connection, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a client's early close into an error return; without it, SIGPIPE would by
    // default end the test process.
    const ssize_t count =
        send(connection, data + sent, std::min(kBlock, size - sent), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

bool RangeServer::PauseUntil(std::chrono::steady_clock::time_point moment) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      moment - std::chrono::steady_clock::now());
  if (left.count() <= 0) return true;
  pollfd entry = {stop_pipe_[0], POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, static_cast<int>(left.count()));
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

bool RangeServer::WaitFor(int fd, short events) {
  pollfd entries[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int ready = poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A pending stop wins even when fd is ready too. An error or hangup on fd also counts as
    // ready, and the caller's next call on fd reports it.
    return ready > 0 && entries[0].revents == 0;
  }
}
