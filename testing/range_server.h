// RangeServer: a loopback HTTP/1.1 server on 127.0.0.1 that serves one body
// to every request, under the strong ETag "r": a 200 of all of it, or for
// "Range: bytes=FIRST-LAST" (LAST may be left out) a 206 of those bytes. A
// connection carries one request after another until the client closes it.
//
// At most at_once connections are served at the same time. One beyond
// them is refused (kRefuse: accepted and closed with a reset before its
// request is read, as a server at its connection limit does), answered
// with a 503 and closed (kBusy, as nginx's limit_conn does), or waits in
// the listening socket's backlog until a served one ends (kQueue; with
// at_once 1, a server that serves one connection at a time). Each
// connection sends at most bytes_per_second (0: as fast as it can), so
// that connections run side by side.
//
// A gate, when given, sees each request head first and may answer it in
// the body's place (a redirect, a refusal: the whole answer, with its
// Content-Length, after which the connection carries the next request,
// unless the request asked with "Connection: close" to close it);
// an empty answer lets the body be served.
//
// Every connection is served on a thread of its own; Stop() (and the
// destructor) ends them all at once and joins them. The object cannot be
// copied.
//
// Answers() tells when each answer was under way: from the end of its
// request to the moment before its last byte went out. The client's
// connection was open all through that span, and the client cannot end it
// before the last byte, so spans that overlap are connections the client
// had open at once (MostAtOnce), never an artefact of the server noticing
// a close late.
#ifndef TUGLINE_TESTING_RANGE_SERVER_H
#define TUGLINE_TESTING_RANGE_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback_port.h"

struct AnswerSpan {
  std::chrono::steady_clock::time_point Begin;
  std::chrono::steady_clock::time_point End;
};

// The most spans under way at one moment; of spans that touch, one ends
// before the other begins.
int MostAtOnce(const std::vector<AnswerSpan>& spans);

class RangeServer {
 public:
  enum Beyond { kRefuse, kBusy, kQueue };
  // Called on the connections' threads at once.
  using Gate = std::function<std::string(const std::string& head)>;

  RangeServer(std::string body, int at_once, Beyond beyond, int64_t bytes_per_second = 0,
              Gate gate = nullptr);
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  int Port() const { return listener_.Port(); }
  void Stop();
  // Connections served, and refused (kRefuse, kBusy), so far.
  int Served() const;
  int Refused() const;
  std::vector<AnswerSpan> Answers() const;

 private:
  void Serve();
  // False when the server stops first.
  bool WaitForRoom();
  void ServeConnection(int connection);
  void AnswerBusy(int connection);
  // The request head, up to its empty line; "" when the client closed or
  // the server stops first.
  std::string ReadHead(int connection);
  bool Answer(int connection, const std::string& head);
  // Sends the body's bytes from first to last, keeping the last one back
  // until its span is noted.
  bool SendBody(int connection, size_t first, size_t last,
                std::chrono::steady_clock::time_point begun);
  // Sends size bytes, keeping to the rate.
  bool SendAll(int connection, const char* data, size_t size);
  // False when the server stops first.
  bool PauseUntil(std::chrono::steady_clock::time_point moment);
  // Waits for events on fd; false when the server stops first.
  bool WaitFor(int fd, short events);

  const std::string body_;
  const int at_once_;
  const Beyond beyond_;
  const int64_t bytes_per_second_;
  const Gate gate_;
  LoopbackPort listener_{LoopbackPort::kListening};
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable room_;
  bool stopping_ = false;
  int active_ = 0;
  int served_ = 0;
  int refused_ = 0;
  std::vector<AnswerSpan> answers_;
  std::vector<std::thread> connections_;  // only the serving thread touches it
  std::thread thread_;
};

#endif  // TUGLINE_TESTING_RANGE_SERVER_H
