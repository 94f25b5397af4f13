// Copies one body into the output file, removing chunk framing, with the
// progress line, and writes the empty line that ends it. What the run makes
// of the end (an outcome, a closing line) is not the transfer's business: it
// returns what ended the body (body_end.h).
//
// The progress lines, through its buffer, and the closing line end go to
// the console the transfer is given. The body moves in large blocks (a body
// without chunk framing by splice once the socket's buffer is empty), but
// every progress line, every byte of the file and the end are those of a
// byte-by-byte copy: the end of the stream or its failure, the last chunk,
// or the first write the file refuses ends the body.
#ifndef TUGLINE_BODY_BODY_TRANSFER_H
#define TUGLINE_BODY_BODY_TRANSFER_H

#include <cstdint>
#include <ctime>

#include "body/body_end.h"
#include "body/body_observer.h"
#include "body/rate_limit.h"
#include "body/stop_token.h"
#include "console/console.h"
#include "file/output_file.h"
#include "net/net_tcp_socket.h"

// What the answer's head says of its body, and how to show its progress.
struct BodyPlan {
  bool Chunked = false;
  bool HasLength = false;     // a length of digits above 0 was announced
  int64_t AnnouncedSize = 0;  // 0 when unknown; for the progress line
  // Where the framing ends a body without chunked coding: the transfer
  // stops reading there, whatever follows. -1: the stream's end ends it.
  int64_t FramedLength = -1;
  bool HeadCut = false;           // the stream ended inside the head: the body cannot be whole
  bool Quiet = false;             // no progress lines
  std::time_t StartTime = 0;      // the progress line's rate counts from here
  int64_t MaxBytesPerSecond = 0;  // receive no faster (rate_limit.h); 0: no limit
  // Not owned: a limit that bodies side by side share, in place of
  // MaxBytesPerSecond; nullptr for the body's own.
  RateLimit* SharedLimit = nullptr;
  // Body bytes that the file holds already: received and dropped before
  // any is written, as a server that ignores ranges sends the whole
  // resource to a resumed request. The announced size, the framing and the
  // progress line count them with the body's other bytes.
  int64_t ReadPast = 0;
  StopToken Stop;                    // asked before each receive (below)
  BodyObserver* Observer = nullptr;  // not owned; hears the count after each block
};

// A body whose bytes fall short of the announced size, of the chunk
// framing's end or (HeadCut) of anything, ends as the socket's last code
// says: kClosedEarly after the peer's close, kTimedOut, kReset or
// kSocketFailed. A body with a FramedLength is whole once that many bytes
// are in: nothing more is read, so a server that holds the connection open,
// or sends bytes after it, changes nothing. Over TLS a body that neither a
// length nor the framing ends is whole only when its end came with a
// close_notify (else kTlsStreamCut).
//
// plan.Stop is asked before each receive of body data, after a receive that
// failed and during a wait for the rate limit's allowance: once it says stop
// the transfer ends (kStopped), keeping what was written.
//
// plan.Observer, when given, hears the count of bytes written after each
// block. The first plan.ReadPast bytes of the body are received in blocks as
// large as any and dropped; BytesWritten counts those after them.
BodyResult TransferBody(Console& console, NetTcpSocket& server, OutputFile& file,
                        const BodyPlan& plan);

#endif  // TUGLINE_BODY_BODY_TRANSFER_H
