// HandleListener: told the descriptor of a socket each time it changes, for
// code that must act on the current one at any moment, such as a signal
// handler that shuts down the run's connection (driver/stop_signal.h).
#ifndef TUGLINE_NET_HANDLE_LISTENER_H
#define TUGLINE_NET_HANDLE_LISTENER_H

class HandleListener {
 public:
  // The socket's new descriptor, or -1 (NetTcpSocket::kNoSocket) when it has
  // none. Told after a descriptor is made and before one is closed, so the
  // listener never holds a number that the system may hand out again. Must
  // not touch the socket.
  virtual void HandleChanged(int handle) = 0;

 protected:
  HandleListener() = default;
  ~HandleListener() = default;
  HandleListener(const HandleListener&) = default;
  HandleListener& operator=(const HandleListener&) = default;
};

#endif  // TUGLINE_NET_HANDLE_LISTENER_H
