// FaultRelay: a loopback TCP relay on 127.0.0.1 in front of a server (a
// private nginx, say) that injects one fault per connection.
//
// Connections are relayed side by side, each on a thread of its own; the
// n-th to arrive plays the n-th Fault of the list, and those after the list's end pass
// everything. Each connection is opened anew to the server; the client's
// bytes go through unchanged and the answer's bytes too, up to the fault's
// AfterBytes: then the relay cuts the client's connection with a FIN
// (kCutWithFin) or a reset (kCutWithReset), or stops forwarding and holds
// the connection open until the client closes it (kStall). kRefuse closes
// the connection before reading anything, with a reset, as a server that
// takes connections and then refuses them does.
//
// Log() has one line per connection, in the order they end: its number, the request line and its
// Range and If-Range lines ("-" when none), the answer bytes passed and what
// the relay did. Stop() (and the destructor) ends every connection at once. The object cannot be
// copied.
#ifndef TUGLINE_TESTING_FAULT_RELAY_H
#define TUGLINE_TESTING_FAULT_RELAY_H

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback_port.h"

struct Fault {
  enum Kind { kPass, kCutWithFin, kCutWithReset, kStall, kRefuse } What = kPass;
  int64_t AfterBytes = 0;  // answer bytes passed before the fault
};

class FaultRelay {
 public:
  FaultRelay(int server_port, std::vector<Fault> faults);
  ~FaultRelay();
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  int Port() const { return listener_.Port(); }
  void Stop();
  std::vector<std::string> Log() const;
  // The raw request head of each connection.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Relay(int client, const Fault& fault, size_t number);
  // Passes bytes both ways, the answer's up to the fault's limit; the
  // count of answer bytes passed.
  int64_t PassAnswer(int client, int server, const Fault& fault, std::string& head);
  void Note(const std::string& request, const std::string& line);

  int server_port_;
  std::vector<Fault> faults_;
  LoopbackPort listener_{LoopbackPort::kListening};
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

#endif  // TUGLINE_TESTING_FAULT_RELAY_H
