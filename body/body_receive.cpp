#include "body/body_receive.h"

#include <poll.h>

#include <cstring>

#include "net/socket_codes.h"

namespace {

// A terminal's display that changed but waits for its refresh: the socket is
// watched until it is due (a signal may end that early), and the wait that
// follows then shows the latest count instead of an older one.
void WaitForDisplayRefresh(const NetTcpSocket& server, ConsoleBuffer& console) {
  const int64_t due_in = console.DeferredDueInMs(MonotonicMilliseconds());
  if (due_in <= 0 || server.Handle == NetTcpSocket::kNoSocket) return;
  pollfd watched = {server.Handle, POLLIN, 0};
  poll(&watched, 1, static_cast<int>(due_in));
}

// The socket's wait in slices of a second while a terminal shows the
// display, which is drawn anew after each, so that its rate and time left
// show a stall; the wait as a whole keeps the socket's limit. A slice that
// ran out leaves no trace in LastError.
template <typename Receive>
int ReceiveRedrawingDuringStall(NetTcpSocket& server, ConsoleBuffer& console, Receive receive) {
  const int32_t timeout = server.Timeout;
  if (!console.ShowsDisplay() || timeout <= 1) return receive();
  const int32_t last_error = server.LastError;
  int code = kTimedOut;
  for (int32_t waited = 0; waited < timeout && code == kTimedOut; ++waited) {
    if (waited > 0) {
      server.LastError = last_error;
      console.RedrawDisplay(MonotonicMilliseconds());
    }
    server.Timeout = 1;
    code = receive();
  }
  server.Timeout = timeout;
  return code;
}

// Runs receive once without waiting; when that finds nothing, writes the
// waiting text and runs it again with the socket's own wait. The first try
// leaves no trace in LastError.
template <typename Receive>
int ReceiveFlushingBeforeWait(NetTcpSocket& server, ConsoleBuffer& console, Receive receive) {
  if (!console.AnythingWaiting()) return ReceiveRedrawingDuringStall(server, console, receive);
  int32_t timeout = server.Timeout;
  int32_t last_error = server.LastError;
  server.Timeout = NetTcpSocket::kDoNotWait;
  int code = receive();
  server.Timeout = timeout;
  if (code != kTimedOut) return code;
  server.LastError = last_error;
  WaitForDisplayRefresh(server, console);
  console.FlushBeforeWait();
  return ReceiveRedrawingDuringStall(server, console, receive);
}

}  // namespace

Received ReceiveBody(NetTcpSocket& server, char* destination, int32_t maximum,
                     ConsoleBuffer& console) {
  Received received;
  if (server.BufferedBytes() > 0) {
    received.Code = server.Recv(destination, maximum, received.Count);
    return received;
  }
  received.Code = ReceiveFlushingBeforeWait(
      server, console, [&] { return server.Recv(destination, maximum, received.Count); });
  return received;
}

Received ReceiveBodyIntoPipe(NetTcpSocket& server, int pipe_write_end, int32_t maximum,
                             ConsoleBuffer& console) {
  Received received;
  received.Code = ReceiveFlushingBeforeWait(server, console, [&] {
    return server.RecvIntoPipe(pipe_write_end, maximum, received.Count);
  });
  return received;
}

void FlushBeforeRead(const NetTcpSocket& server, bool whole_line, ConsoleBuffer& console) {
  int32_t buffered = server.BufferedBytes();
  const char* start = server.Buffer + server.BufferPos;
  bool enough = whole_line ? buffered > 0 && std::memchr(start, '\n', static_cast<size_t>(buffered))
                           : buffered > 0;
  if (enough) return;
  WaitForDisplayRefresh(server, console);
  console.FlushBeforeWait();
}

int ReadResponseLine(NetTcpSocket& server, Estring& line) {
  return server.ReadLine(line, kMaxResponseLine);
}
