// Interruption soak: a loopback server with Range support cuts each download
// at a random place (inside the header block after Content-Length, or after a
// random number of body bytes, with a normal close or a reset), and tugline
// is run again and again until it completes. After every run the file must
// be an exact prefix of the source and every request must ask for the bytes
// from the file's size on, of the version the file came from (If-Range with
// the server's ETag); at the end the file must equal the source.
//
// The cuts come from a std::mt19937 seeded from TUGLINE_SOAK_SEED (or a fixed
// seed); the seed is printed so that a failure can be replayed.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback_port.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

constexpr size_t kFileSize = 4 << 20;
constexpr uint32_t kDefaultSeed = 20240617;
// Body bytes a cut lets through: uniform below this, so a run moves on by
// about half of it and the file needs a few hundred runs.
constexpr int64_t kMaxBodyBeforeCut = 40 << 10;
constexpr int kRunLimit = 1000;
constexpr int kSocketWaitMs = 5000;

constexpr char kNothingLeft[] =
    "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";

enum class Cut { kNone, kInHeaders, kClose, kReset };

constexpr char kETag[] = "\"soak-1\"";

struct Connection {
  int64_t RequestedFrom = -1;  // the Range offset; -1 without a Range line
  std::string IfRange;         // the If-Range value; empty without one
  Cut How = Cut::kNone;
};

uint32_t SoakSeed() {
  const char* text = std::getenv("TUGLINE_SOAK_SEED");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

bool SendAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t sent = send(fd, data, count, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    count -= static_cast<size_t>(sent);
  }
  return true;
}

// Waits until the peer has acknowledged every byte sent, so that a reset
// that follows cannot throw away bytes still in this side's send queue.
void WaitUntilAcknowledged(int fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocketWaitMs);
  int unsent = 0;
  while (ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CloseWithReset(int fd) {
  linger reset = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

// Serves one file; answers "Range: bytes=N-" with 206 and cuts connections
// as its random generator decides. One thread, which the destructor stops
// and joins.
class CuttingServer {
 public:
  CuttingServer(const std::string& content, uint32_t seed) : content_(content), random_(seed) {
    if (pipe(stop_pipe_) != 0) std::abort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~CuttingServer() {
    if (write(stop_pipe_[1], "x", 1) != 1) std::abort();
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
  }
  CuttingServer(const CuttingServer&) = delete;
  CuttingServer& operator=(const CuttingServer&) = delete;

  int Port() const { return listener_.Port(); }
  // The connections served so far, once there are count of them (the
  // program may end before the server has finished with its connection).
  std::vector<Connection> WaitForConnections(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    served_.wait_for(lock, std::chrono::milliseconds(kSocketWaitMs),
                     [&] { return connections_.size() >= count; });
    return connections_;
  }

 private:
  // False when the server is stopping or the time ran out.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    return poll(fds, 2, kSocketWaitMs) > 0 && fds[1].revents == 0;
  }

  void Serve() {
    while (WaitReadable(listener_.Descriptor())) {
      int fd = accept(listener_.Descriptor(), nullptr, nullptr);
      if (fd < 0) continue;
      Connection connection = ServeConnection(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(connection);
      served_.notify_all();
    }
  }

  // The request's lines end in CR LF; it ends at its empty line.
  std::string ReadRequest(int fd) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    return request;
  }

  static int64_t RangeStart(const std::string& request) {
    size_t at = request.find("\nRange: bytes=");
    return at == std::string::npos ? -1 : std::atoll(request.c_str() + at + 14);
  }

  static std::string IfRange(const std::string& request) {
    size_t at = request.find("\nIf-Range: ");
    if (at == std::string::npos) return "";
    size_t start = at + 11;
    return request.substr(start, request.find("\r\n", start) - start);
  }

  std::string Header(int64_t from) const {
    int64_t size = static_cast<int64_t>(content_.size());
    // Content-Length comes first, so a cut inside the header block never
    // leaves a truncated size behind.
    if (from < 0)
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nETag: " + kETag +
             "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(size - from) +
           "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
           "/" + std::to_string(size) + "\r\nETag: " + kETag + "\r\nConnection: close\r\n\r\n";
  }

  Connection ServeConnection(int fd) {
    Connection connection;
    std::string request = ReadRequest(fd);
    connection.RequestedFrom = RangeStart(request);
    connection.IfRange = IfRange(request);
    int64_t from = connection.RequestedFrom < 0 ? 0 : connection.RequestedFrom;
    int64_t left = static_cast<int64_t>(content_.size()) - from;
    std::string header = Header(connection.RequestedFrom);
    int64_t body_bytes = std::uniform_int_distribution<int64_t>(0, kMaxBodyBeforeCut)(random_);
    int style = std::uniform_int_distribution<int>(0, 9)(random_);
    if (left <= 0) {
      SendAll(fd, kNothingLeft, sizeof kNothingLeft - 1);
      close(fd);
      return connection;
    }
    if (style == 0) {
      size_t after_length = header.find("\r\n", header.find("Content-Length:")) + 2;
      size_t cut = std::uniform_int_distribution<size_t>(after_length, header.size() - 1)(random_);
      SendAll(fd, header.data(), cut);
      connection.How = Cut::kInHeaders;
      close(fd);
      return connection;
    }
    bool sent = SendAll(fd, header.data(), header.size());
    if (body_bytes >= left) {
      SendAll(fd, content_.data() + from, static_cast<size_t>(left));
      close(fd);
      return connection;
    }
    if (sent) sent = SendAll(fd, content_.data() + from, static_cast<size_t>(body_bytes));
    if (style <= 3) {
      connection.How = Cut::kReset;
      if (sent) WaitUntilAcknowledged(fd);
      CloseWithReset(fd);
    } else {
      connection.How = Cut::kClose;
      close(fd);
    }
    return connection;
  }

  const std::string& content_;
  std::mt19937 random_;
  LoopbackPort listener_{LoopbackPort::kListening};
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable served_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

testing::AssertionResult IsPrefixOf(const std::string& part, const std::string& whole) {
  if (part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0)
    return testing::AssertionSuccess();
  size_t at = 0;
  while (at < part.size() && at < whole.size() && part[at] == whole[at]) ++at;
  return testing::AssertionFailure()
         << "the file (" << part.size() << " bytes) is no prefix of the source; it differs at byte "
         << at;
}

TEST(ResumeSoakTest, RunsUntilCompleteThroughRandomCutsWithNothingLostOrDoubled) {
  const uint32_t seed = SoakSeed();
  std::cout << "[ soak ] seed " << seed << " (replay: TUGLINE_SOAK_SEED=" << seed << ")\n";
  RecordProperty("seed", std::to_string(seed));
  const std::string source = PatternBytes(kFileSize);
  CuttingServer server(source, seed);
  TempDir work;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/soak.bin";
  const std::string output = work.File("soak.bin");

  int runs = 0;
  int exit_status = 1;
  while (exit_status != 0 && runs < kRunLimit) {
    size_t size_before = ReadFile(output).size();
    ASSERT_LT(size_before, source.size()) << "complete, yet run " << runs << " failed";
    ProgramResult result = RunTuglineBinary({"-q", url}, work.Path());
    ++runs;
    exit_status = result.ExitStatus;
    std::vector<Connection> connections = server.WaitForConnections(runs);
    ASSERT_EQ(connections.size(), static_cast<size_t>(runs)) << "run " << runs;
    const Connection& last = connections.back();
    int64_t expected_from = size_before == 0 ? -1 : static_cast<int64_t>(size_before);
    ASSERT_EQ(last.RequestedFrom, expected_from) << "run " << runs << ", seed " << seed;
    // Bytes reach the file only after a whole header block, ETag included.
    ASSERT_EQ(last.IfRange, size_before == 0 ? "" : kETag) << "run " << runs << ", seed " << seed;
    ASSERT_EQ(exit_status, last.How == Cut::kNone ? 0 : 1)
        << "run " << runs << ", seed " << seed << "\n"
        << result.Stdout;
    ASSERT_TRUE(IsPrefixOf(ReadFile(output), source)) << "run " << runs << ", seed " << seed;
  }

  std::vector<Connection> connections = server.WaitForConnections(runs);
  int in_headers = 0, closed = 0, reset = 0, resumptions = 0;
  for (const Connection& connection : connections) {
    resumptions += connection.RequestedFrom >= 0;
    in_headers += connection.How == Cut::kInHeaders;
    closed += connection.How == Cut::kClose;
    reset += connection.How == Cut::kReset;
  }
  const int cuts = in_headers + closed + reset;
  std::string file = ReadFile(output);
  bool complete = file == source;
  std::cout << "[ soak ] " << runs << " runs, " << cuts << " cuts (" << in_headers
            << " in the header block, " << closed << " closed, " << reset << " reset) and "
            << resumptions << " resumptions; " << file.size() << " of " << source.size()
            << " bytes, " << (complete ? "identical to the source" : "NOT identical") << "\n";
  RecordProperty("runs", runs);
  RecordProperty("cuts", cuts);
  RecordProperty("resumptions", resumptions);
  EXPECT_EQ(exit_status, 0) << "no complete run within " << kRunLimit << " runs, seed " << seed;
  EXPECT_TRUE(complete) << "seed " << seed;
  EXPECT_GT(cuts, 0);
}

}  // namespace
