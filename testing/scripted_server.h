// ScriptedServer: a loopback HTTP test server on 127.0.0.1.
//
// It listens on a port the system chooses (Port()) and serves one script per
// connection, in the order the connections arrive; after the last script it
// stops listening, so a further connection is refused. For each connection it
// first reads the request up to its empty line ("\r\n\r\n" or "\n\n", or the
// client's close) and records those raw bytes, then plays the script: send
// bytes, pause, wait until the test releases it, hold the connection until
// the client closes it, reset, close. The connection is closed when the script ends.
//
// A thread serves the connections; Stop() (and the destructor) interrupts
// any accept, pause or hold at once and joins it. WaitForRequests lets a test
// act once a request has arrived, for instance signal the client while it
// waits for the answer. The object cannot be copied.
#ifndef TUGLINE_TESTING_SCRIPTED_SERVER_H
#define TUGLINE_TESTING_SCRIPTED_SERVER_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback_port.h"

class Script {
 public:
  Script& Send(std::string bytes);
  Script& Pause(int milliseconds);
  // Waits until ScriptedServer::Release() is called (or the server stops);
  // each call releases one such step, also one reached later.
  Script& WaitForRelease();
  // Waits until the client closes its end (or the server stops).
  Script& HoldOpen();
  // Once the client has acknowledged every byte sent, ends the connection
  // with a reset instead of a close.
  Script& Reset();

  struct Step {
    enum Kind { kSend, kPause, kWaitForRelease, kHoldOpen, kReset } What;
    std::string Bytes;
    int Milliseconds = 0;
  };
  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// A server answer: the header lines each ended by CR LF, the empty line,
// then the body.
std::string HttpAnswer(const std::vector<std::string>& header_lines, const std::string& body = "");

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Script> scripts);
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return listener_.Port(); }
  // Interrupts what the server is doing, closes its sockets and joins.
  void Stop();
  void Release();
  // The raw request bytes of each connection accepted so far.
  std::vector<std::string> Requests() const;
  // Waits until count requests have been read in full; false when
  // time_limit_ms passed first.
  bool WaitForRequests(size_t count, int time_limit_ms) const;

 private:
  void Serve();
  void ServeConnection(int connection, const Script& script);
  std::string ReadRequest(int connection);
  // Waits for fd to become readable; false when the server is stopping or
  // the time ran out (milliseconds < 0: no limit).
  bool WaitReadable(int fd, int milliseconds);
  // Sleeps; false when Stop() cut the pause short.
  bool PauseUnlessStopped(int milliseconds);
  // Takes one Release(); false when the server stops first.
  bool AwaitRelease();

  std::vector<Script> scripts_;
  LoopbackPort listener_{LoopbackPort::kListening};
  int stop_pipe_[2] = {-1, -1};
  int release_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable request_read_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

#endif  // TUGLINE_TESTING_SCRIPTED_SERVER_H
