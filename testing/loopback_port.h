// LoopbackPort: a TCP socket on a port of 127.0.0.1 that the system chose,
// held for as long as the object lives or until Close().
//
// Bound only (kRefusing), a connect to the port is refused, and no other
// test can take the port meanwhile. Listening (kListening), a connect
// completes through the backlog whether or not anyone accepts, and the owner
// accepts on Descriptor(). The socket is close-on-exec, so programs a test
// starts do not inherit it. A fixture that cannot set itself up makes its
// tests meaningless: a failure aborts with the reason on standard error.
// The object owns the socket and cannot be copied.
#ifndef TUGLINE_TESTING_LOOPBACK_PORT_H
#define TUGLINE_TESTING_LOOPBACK_PORT_H

class LoopbackPort {
 public:
  enum Mode { kRefusing, kListening };

  explicit LoopbackPort(Mode mode);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int Port() const { return port_; }
  // The socket; -1 once closed.
  int Descriptor() const { return descriptor_; }
  // Gives the port up: from now on a connect to it is refused (until someone
  // else binds it). Port() still tells which port it was.
  void Close();

 private:
  int descriptor_ = -1;
  int port_ = 0;
};

#endif  // TUGLINE_TESTING_LOOPBACK_PORT_H
