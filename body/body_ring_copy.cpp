/*
 * Receives a TLS body on the calling thread while the ring writes earlier blocks. MoveBlock
 * submits one block and reports through Outcome what the file has accepted since the last report,
 * so a call's count may belong to earlier blocks. Settle drains the ring and reports the
 * remainder.
 */
#include "body/body_ring_copy.h"

#include "body/body_receive.h"
#include "net/socket_codes.h"

namespace {

// A thread and its ring cost some tens of microseconds; a shorter rest goes
// faster through BodyCopy.
constexpr int64_t kWorthwhileBytes = 64 * 1024;

}  // namespace

bool RingCopyIsWorthwhile(const NetTcpSocket& server, int64_t announced_size,
                          int64_t bytes_written) {
  // A session the kernel decrypts leaves plain data on the descriptor, for
  // the splice.
  if (!server.TlsStarted() || server.HandleCarriesPlainStream()) return false;
  // With 100000 bytes announced, 34464 written leaves exactly 65536 and qualifies; 40000 written
  // leaves 60000 and does not.
  return announced_size == 0 || announced_size - bytes_written >= kWorthwhileBytes;
}

BlockEnd BodyRingCopy::MoveBlock(int64_t limit, int64_t& accepted) {
  if (!started_) {
    started_ = true;
    refused_ = !ring_.Start();
  }
  if (refused_) return BlockEnd::kRefused;
  if (stream_ended_) return Outcome(accepted);
  char* block = ring_.Room();
  if (block == nullptr) return Outcome(accepted);
  // Comparing before the cast keeps a limit beyond int32_t from being truncated.
  int32_t maximum =
      limit < WriteRing::kBlockSize ? static_cast<int32_t>(limit) : WriteRing::kBlockSize;
  int32_t filled = 0;
  Fill fill = FillWithoutWaiting(block, maximum, filled);
  if (fill == Fill::kNothingReady && filled == 0) {
    if (lines_before_wait_ && !ring_.Idle()) {
      ring_.Drain();
      return Outcome(accepted);
    }
    ring_.Hurry();
    // Nothing was submitted since Room, so the same block is still free to fill.
    const Received received = ReceiveBody(server_, block, maximum, console_);
    filled = received.Count;
    if (received.Code != 0 || filled <= 0) fill = Fill::kEnded;
  }
  if (filled > 0) {
    ring_.Submit(filled);
    submitted_ += filled;
  }
  // Bytes that came before the end are already submitted, so the drain covers them too.
  if (fill == Fill::kEnded) {
    stream_ended_ = true;
    ring_.Drain();
  }
  return Outcome(accepted);
}

BlockEnd BodyRingCopy::Settle(int64_t& accepted) {
  accepted = 0;
  if (!started_ || refused_) return BlockEnd::kMoved;
  ring_.Drain();
  accepted = ring_.TakeAccepted();
  counted_ += accepted;
  return ring_.Failed() ? BlockEnd::kWriteFailed : BlockEnd::kMoved;
}

// The first try leaves no trace in LastError when nothing was there.
BodyRingCopy::Fill BodyRingCopy::FillWithoutWaiting(char* block, int32_t maximum, int32_t& filled) {
  int32_t timeout = server_.Timeout;
  int32_t last_error = server_.LastError;
  server_.Timeout = NetTcpSocket::kDoNotWait;
  Fill fill = Fill::kFull;
  while (filled < maximum) {
    int32_t received = 0;
    int code = server_.Recv(block + filled, maximum - filled, received);
    if (code == kTimedOut) {
      server_.LastError = last_error;
      fill = Fill::kNothingReady;
      break;
    }
    if (code != 0 || received <= 0) {
      fill = Fill::kEnded;
      break;
    }
    filled += received;
  }
  // Each way out of the loop passes here; otherwise the waiting receive would inherit kDoNotWait.
  server_.Timeout = timeout;
  return fill;
}

BlockEnd BodyRingCopy::Outcome(int64_t& accepted) {
  accepted = ring_.TakeAccepted();
  if (ring_.Failed()) {
    // The writer may have accepted more since the first take, so a second one after the drain
    // completes the count.
    ring_.Drain();
    accepted += ring_.TakeAccepted();
    counted_ += accepted;
    return BlockEnd::kWriteFailed;
  }
  counted_ += accepted;
  // Last bytes go out as kMoved; the end is reported by a later call that has none left.
  if (stream_ended_ && accepted == 0) return BlockEnd::kStreamEnded;
  return BlockEnd::kMoved;
}
