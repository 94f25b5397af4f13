// BodyRingCopy: a plain body (no chunk framing) over TLS, received and
// decrypted on the calling thread and written to the output file by a
// WriteRing's thread (write_ring.h), so that decryption and writes overlap.
// Everything observable is that of BodyCopy: the bytes counted are those the
// file accepted, in order; a write error ends with exactly those in the
// file; the socket's waits, time-outs and LastError are the receive's.
//
// The receive tries first without waiting and fills a block with what is
// there; a block goes to the writer once full or once the socket has nothing
// more ready. Before a receive waits, when progress lines are shown, every
// block handed over is written first and counted (a MoveBlock that receives
// nothing), so the lines of every byte received are out before the wait, as
// with BodyCopy; the console text waiting is written before the wait too
// (body_receive.h). A quiet body hurries the writer (WriteRing::Hurry)
// before it waits, so that the blocks short of a batch are written while it
// waits.
#ifndef TUGLINE_BODY_BODY_RING_COPY_H
#define TUGLINE_BODY_BODY_RING_COPY_H

#include <cstdint>

#include "body/body_destination.h"
#include "body/write_ring.h"
#include "console/console_buffer.h"
#include "file/output_file.h"
#include "net/net_tcp_socket.h"

// Whether the rest of a body that is not chunked, bytes_written bytes into
// announced_size (0: unknown), is worth a writer thread: it comes over TLS
// that the program decrypts (a session the kernel decrypts is spliced), and
// enough bytes are due to pay for the thread.
bool RingCopyIsWorthwhile(const NetTcpSocket& server, int64_t announced_size,
                          int64_t bytes_written);

// kRefused on the first block when the ring cannot start (no memory, no
// thread); nothing moved then.
class BodyRingCopy : public BodyDestination {
 public:
  BodyRingCopy(NetTcpSocket& server, OutputFile& file, ConsoleBuffer& console,
               bool lines_before_wait)
      : server_(server), console_(console), lines_before_wait_(lines_before_wait), ring_(file) {}

  BlockEnd MoveBlock(int64_t limit, int64_t& accepted) override;
  BlockEnd Settle(int64_t& accepted) override;
  int64_t Unsettled() const override { return submitted_ - counted_; }

 private:
  enum class Fill { kFull, kNothingReady, kEnded };

  // Receives into block, up to maximum bytes, while bytes are ready without
  // a wait; filled grows by what arrived.
  Fill FillWithoutWaiting(char* block, int32_t maximum, int32_t& filled);
  // What the block's receive came to, after the block went to the writer.
  BlockEnd Outcome(int64_t& accepted);

  NetTcpSocket& server_;
  ConsoleBuffer& console_;
  const bool lines_before_wait_;
  WriteRing ring_;
  bool started_ = false;
  bool refused_ = false;
  bool stream_ended_ = false;
  int64_t submitted_ = 0;  // bytes handed to the writer
  int64_t counted_ = 0;    // of them, those reported as accepted
};

#endif  // TUGLINE_BODY_BODY_RING_COPY_H
