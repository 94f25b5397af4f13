// A plain body (no chunk framing) moved from the socket into the output file
// with splice(2): socket -> pipe -> file, without a copy through the
// program. Everything observable is that of the Recv-and-Write copy: the
// byte count, each progress line, a write error with exactly the accepted
// bytes in the file, the stop asked before each receive, the socket's
// LastError at the end.
#ifndef TUGLINE_DRIVER_BODY_SPLICE_H
#define TUGLINE_DRIVER_BODY_SPLICE_H

#include <cstdint>

#include "driver/output_file.h"
#include "driver/progress.h"
#include "driver/stop_token.h"
#include "net/net_tcp_socket.h"

enum class SpliceEnd {
  kRefused,      // the system refused: every byte received is in the file, go on with Recv
  kStreamEnded,  // the stream ended or failed: the reason is in the socket's LastError
  kWriteFailed,  // the file refused bytes
  kStopped,      // a stop was asked for
};

// Whether the rest of a body that is not chunked, bytes_written bytes into
// announced_size (0: unknown), is worth moving this way: the socket's buffer
// is empty, its descriptor carries the plain stream, and enough bytes are
// due to pay for setting up a pipe.
bool SpliceIsWorthwhile(const NetTcpSocket& server, int64_t announced_size, int64_t bytes_written);

// Moves the rest of the body until the stream ends or fails, the file refuses
// a byte, a stop is asked for, or the system refuses to splice; adds what
// the file accepted to bytes_written and shows the progress lines due.
SpliceEnd SpliceBody(NetTcpSocket& server, OutputFile& file, ProgressDisplay& progress,
                     int64_t& bytes_written, StopToken stop);

#endif  // TUGLINE_DRIVER_BODY_SPLICE_H
