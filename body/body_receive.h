// Receives of a body that keep the console prompt: console text waiting in
// the console buffer or in the console's stream reaches the console
// before a receive waits for the network, and only then. While text waits,
// a receive is first tried without waiting; only when nothing is there yet
// is the text written, and then the receive waits as usual. A terminal's
// display that waits for its refresh is drawn once that is due (the socket
// is watched until then), so it shows the count the run waits at. Codes,
// LastError and the bytes received are those of the plain call.
#ifndef TUGLINE_BODY_BODY_RECEIVE_H
#define TUGLINE_BODY_BODY_RECEIVE_H

#include <cstdint>

#include "console/console_buffer.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"

// What a receive came to: the socket call's code and the bytes it took.
struct Received {
  int Code = 0;
  int32_t Count = 0;
};

// NetTcpSocket::Recv.
Received ReceiveBody(NetTcpSocket& server, char* destination, int32_t maximum,
                     ConsoleBuffer& console);

// NetTcpSocket::RecvIntoPipe.
Received ReceiveBodyIntoPipe(NetTcpSocket& server, int pipe_write_end, int32_t maximum,
                             ConsoleBuffer& console);

// The limit on what a server's answer may send as one line: generous, as
// lines of some hundred KiB are legal, but a server cannot make the program
// grow without bound. It counts a line's bytes before the line feed, its
// carriage return included.
constexpr uint32_t kMaxResponseLine = 1024 * 1024 + 1;

// One line of the answer (a header line or a chunk framing line) within
// kMaxResponseLine: ReadLine's result, or NetTcpSocket::kLineTooLong.
int ReadResponseLine(NetTcpSocket& server, Estring& line);

// Before ReadLine (whole_line) or ReadChar: writes the waiting text unless
// the socket's buffer already holds what the read needs.
void FlushBeforeRead(const NetTcpSocket& server, bool whole_line, ConsoleBuffer& console);

#endif  // TUGLINE_BODY_BODY_RECEIVE_H
