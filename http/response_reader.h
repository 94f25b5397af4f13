// Reading an answer's head: its header block read from the socket, echoed
// (">" + line) and parsed into a ResponseHead, and the plan of the body that
// the head announces.
#ifndef TUGLINE_HTTP_RESPONSE_READER_H
#define TUGLINE_HTTP_RESPONSE_READER_H

#include <cstdint>

#include "body/body_transfer.h"
#include "console/console.h"
#include "http/response_head.h"
#include "net/net_tcp_socket.h"

// A server cannot make the program grow without bound with the header
// block; each of its lines is held to kMaxResponseLine (body_receive.h).
constexpr int64_t kMaxHeaderBlock = 8 * 1024 * 1024;

// Reads, parses and echoes (">" + line, as echo shows a server's text) the
// header lines up to the first empty line or the end of the stream, then
// writes an empty line. Only the first line of a head is its status line.
// An interim head (status 1xx other than 101) is echoed the same way,
// without the empty line, and the head that follows replaces its values.
// The whole block is read under the socket's deadline
// (NetTcpSocket::StartDeadline): once its time is spent the stream counts
// as ended, with 10060. A block that the stream ends is parsed all the same
// and marked HeadersCut: such an answer is cut short whatever it announced.
// A line beyond kMaxResponseLine, or a block beyond kMaxHeaderBlock, stops
// the reading there, unechoed, and marks HeaderTooLong: nothing of such an
// answer may reach the file. A null echo, for the further connections of a
// download in segments, which run on threads of their own, reads the same
// without a byte on any console.
void ReadResponseHeaders(NetTcpSocket& server, ResponseHead& head, Console* echo);

// What the head says of its body, for TransferBody.
BodyPlan PlanOfBody(const ResponseHead& head, bool quiet);

#endif  // TUGLINE_HTTP_RESPONSE_READER_H
