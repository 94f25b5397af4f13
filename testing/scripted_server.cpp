/*
 * Plays prepared scripts to clients, one connection after another, on a single thread. Serve
 * accepts a connection, and ServeConnection reads its request, records it and runs the script's
 * steps until one fails or ends the connection. Two pipes carry the test's commands to the thread:
 * a byte in stop_pipe_ ends every poll-based wait, and each byte in release_pipe_ lets one waiting
 * step go on. requests_ is shared with the test's threads and is touched only under mutex_.
 */
#include "testing/scripted_server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// A fixture that cannot set itself up makes every test meaningless.
void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

// Looks through all bytes so far, so an empty line split over two reads is found.
bool EndsRequest(const std::string& bytes) {
  return bytes.find("\r\n\r\n") != std::string::npos || bytes.find("\n\n") != std::string::npos;
}

bool SendAll(int connection, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a connection closed by the client into an error; without it SIGPIPE could
    // end the whole test. A send may take only part of the bytes, hence the loop.
    ssize_t count = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

// A reset throws away what this side has not yet delivered, so it waits
// until the peer has acknowledged every byte; the caller's close then sends
// the reset.
void ResetWhenAcknowledged(int connection) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int unsent = 0;
  // SIOCOUTQ gives the bytes in the send queue that are not yet acknowledged; the deadline bounds
  // the wait for a client that stops reading.
  while (ioctl(connection, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Lingering switched on with a time of 0 makes close drop the connection with a reset.
  linger reset = {1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

Script& Script::Send(std::string bytes) {
  steps_.push_back({Step::kSend, std::move(bytes), 0});
  return *this;
}

Script& Script::Pause(int milliseconds) {
  steps_.push_back({Step::kPause, "", milliseconds});
  return *this;
}

Script& Script::WaitForRelease() {
  steps_.push_back({Step::kWaitForRelease, "", 0});
  return *this;
}

Script& Script::HoldOpen() {
  steps_.push_back({Step::kHoldOpen, "", 0});
  return *this;
}

Script& Script::Reset() {
  steps_.push_back({Step::kReset, "", 0});
  return *this;
}

ScriptedServer::ScriptedServer(Script script) : ScriptedServer(std::vector<Script>{script}) {}

ScriptedServer::ScriptedServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0 || pipe2(release_pipe_, O_CLOEXEC) != 0) Fail("pipe2");
  // Started last, since Serve uses the pipes and scripts_ at once.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() { Stop(); }

void ScriptedServer::Stop() {
  // A stopped server has no thread to join, so the destructor may follow an explicit Stop().
  if (thread_.joinable()) {
    char signal_byte = 's';
    // Nobody reads this byte, so it stays in the pipe and also ends any wait the thread begins
    // later.
    if (write(stop_pipe_[1], &signal_byte, 1) != 1) Fail("write");
    // The descriptors are closed only after the join, because the thread still polls them until
    // then.
    thread_.join();
  }
  listener_.Close();
  for (int* fd : {&stop_pipe_[0], &stop_pipe_[1], &release_pipe_[0], &release_pipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void ScriptedServer::Release() {
  char release_byte = 'r';
  // The byte waits in the pipe, so a release given before its step is reached is not lost.
  if (write(release_pipe_[1], &release_byte, 1) != 1) Fail("write");
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedServer::WaitForRequests(size_t count, int time_limit_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked before waiting, so requests that came earlier count at once.
  return request_read_.wait_for(lock, std::chrono::milliseconds(time_limit_ms),
                                [&] { return requests_.size() >= count; });
}

void ScriptedServer::Serve() {
  for (const Script& script : scripts_) {
    if (!WaitReadable(listener_.Descriptor(), -1)) return;
    int connection = accept4(listener_.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    ServeConnection(connection, script);
    close(connection);
  }
  // From here on the system refuses further connections instead of queueing them.
  listener_.Close();
}

void ScriptedServer::ServeConnection(int connection, const Script& script) {
  // A client that closes early still adds an entry, holding what it sent, possibly nothing.
  std::string request = ReadRequest(connection);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  request_read_.notify_all();
  for (const Script::Step& step : script.Steps()) {
    switch (step.What) {
      case Script::Step::kSend:
        if (!SendAll(connection, step.Bytes)) return;
        break;
      case Script::Step::kPause:
        if (!PauseUnlessStopped(step.Milliseconds)) return;
        break;
      case Script::Step::kWaitForRelease:
        if (!AwaitRelease()) return;
        break;
      case Script::Step::kHoldOpen:
        char discard[256];
        // Incoming bytes are read and dropped; left unread, they would keep the connection
        // readable and hide the wait for the close.
        while (WaitReadable(connection, -1) && recv(connection, discard, sizeof discard, 0) > 0) {
        }
        return;
      case Script::Step::kReset:
        ResetWhenAcknowledged(connection);
        return;
    }
  }
}

std::string ScriptedServer::ReadRequest(int connection) {
  std::string bytes;
  char block[1024];
  while (!EndsRequest(bytes) && WaitReadable(connection, -1)) {
    ssize_t count = recv(connection, block, sizeof block, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(block, static_cast<size_t>(count));
  }
  return bytes;
}

bool ScriptedServer::WaitReadable(int fd, int milliseconds) {
  pollfd entries[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
  while (true) {
    int ready = poll(entries, 2, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    // Stopping wins even when fd is ready too.
    if (ready <= 0 || entries[0].revents != 0) return false;
    return entries[1].revents != 0;
  }
}

bool ScriptedServer::PauseUnlessStopped(int milliseconds) {
  pollfd entry = {stop_pipe_[0], POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  // 0 means the full time passed; a readable stop pipe gives 1.
  return ready == 0;
}

bool ScriptedServer::AwaitRelease() {
  if (!WaitReadable(release_pipe_[0], -1)) return false;
  char release_byte = 0;
  // Takes a single byte, so two releases serve two steps.
  return read(release_pipe_[0], &release_byte, 1) == 1;
}

// The lines {"A", "B"} with body "c" give "A\r\nB\r\n\r\nc".
std::string HttpAnswer(const std::vector<std::string>& header_lines, const std::string& body) {
  std::string bytes;
  for (const std::string& line : header_lines) bytes += line + "\r\n";
  return bytes + "\r\n" + body;
}
