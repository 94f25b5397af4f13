#include "body/body_transfer.h"

#include <algorithm>
#include <optional>

#include "body/body_copy.h"
#include "body/body_receive.h"
#include "body/body_ring_copy.h"
#include "body/body_splice.h"
#include "body/chunk_decoder.h"
#include "body/rate_limit.h"
#include "console/console_buffer.h"
#include "console/progress.h"
#include "net/socket_codes.h"

namespace {

// One body: receives blocks that never reach past the current chunk's data,
// so chunk line ends and size lines are always read as lines, and shows the
// progress line for every count a byte-by-byte copy would show it at.
// Waiting progress text is written before any read that may wait.
class BodyTransfer {
 public:
  BodyTransfer(Console& console, NetTcpSocket& server, OutputFile& file, const BodyPlan& plan)
      : console_(console),
        server_(server),
        file_(file),
        plan_(plan),
        stop_(plan.Stop),
        observer_(plan.Observer),
        progress_(plan.Quiet, plan.AnnouncedSize, plan.StartTime, console.Buffer()),
        copy_(server, file, progress_.Console()),
        own_rate_(plan.MaxBytesPerSecond, MonotonicNanoseconds()),
        rate_(plan.SharedLimit != nullptr ? *plan.SharedLimit : own_rate_) {}

  BodyResult Run() {
    if (plan_.Chunked) {
      RunChunked();
    } else {
      RunPlain();
    }
    console_.WriteLine("");
    const BodyEnd end = End();
    return {end, written_, IsSocketEnd(end) ? server_.LastError : 0, read_past_};
  }

 private:
  void RunPlain() {
    for (;;) {
      if (StopAsked()) {
        Settle();
        return;
      }
      const int64_t wanted = Wanted();
      if (wanted <= 0) {
        Settle();
        return;
      }
      int64_t allowed = Allowance(wanted);
      if (allowed == 0) {
        Settle();
        return;
      }
      int64_t accepted = 0;
      const bool dropping = ReadingPast();
      BlockEnd end = dropping ? copy_.DropBlock(std::min(allowed, ReadPastLeft()), accepted)
                              : Destination().MoveBlock(allowed, accepted);
      if (end == BlockEnd::kRefused) {
        NoteRefusal();
        continue;
      }
      if (end == BlockEnd::kStreamEnded) {
        // A stop signal shuts the socket down: that end is not the server's.
        stopped_ = stop_.Requested();
        return;
      }
      Count(accepted, dropping);
      if (end == BlockEnd::kWriteFailed) {
        write_failed_ = true;
        return;
      }
    }
  }

  bool ReadingPast() const { return read_past_ < plan_.ReadPast; }
  int64_t ReadPastLeft() const { return plan_.ReadPast - read_past_; }
  // The body bytes taken from the stream: read past, then written.
  int64_t Position() const { return read_past_ + written_; }

  // What the framing leaves of the body: bytes past it are not the body's
  // and are never read.
  int64_t Wanted() const {
    if (plan_.FramedLength < 0) return INT64_MAX;
    return plan_.FramedLength - Position() - (ring_ ? ring_->Unsettled() : 0);
  }

  // Over TLS a writer thread takes the writes once the rest is worth it.
  // Splice once the socket's buffer is empty and the rest is worth a pipe;
  // once begun, either moves the rest of the body unless refused.
  BodyDestination& Destination() {
    if (!ring_ && !ring_refused_ &&
        RingCopyIsWorthwhile(server_, plan_.AnnouncedSize, Position())) {
      ring_.emplace(server_, file_, progress_.Console(), !plan_.Quiet);
    }
    if (ring_ && !ring_refused_) return *ring_;
    if (!splice_ && !splice_refused_ &&
        SpliceIsWorthwhile(server_, plan_.AnnouncedSize, Position())) {
      splice_.emplace(server_, file_, progress_.Console());
    }
    if (splice_ && !splice_refused_) return *splice_;
    return copy_;
  }

  void NoteRefusal() {
    if (ring_ && !ring_refused_) {
      ring_refused_ = true;
    } else {
      splice_refused_ = true;
    }
  }

  // A stop keeps every byte received.
  void Settle() {
    if (!ring_ || ring_refused_) return;
    int64_t accepted = 0;
    write_failed_ = ring_->Settle(accepted) == BlockEnd::kWriteFailed;
    Count(accepted, false);
  }

  void RunChunked() {
    while (!stopped_) {
      switch (chunks_.Next()) {
        case ChunkStep::kSizeLine:
          ReadSizeLine();
          break;
        case ChunkStep::kData:
          if (!CopyChunkData()) return;
          break;
        case ChunkStep::kDataEnd:
          if (!ReadDataEnd()) return;
          break;
        case ChunkStep::kFinalByte:
          // Past the last chunk a byte-wise copy still reads one byte (the
          // CR of the final line end) and drops it; keep that read, with its
          // wait and its effect on LastError.
          FlushBeforeRead(server_, false, progress_.Console());
          server_.ReadChar();
          chunks_.TakeFinalByte();
          return;
        case ChunkStep::kDone:
          return;
      }
    }
  }

  void ReadSizeLine() {
    Estring line;
    FlushBeforeRead(server_, true, progress_.Console());
    int length = ReadResponseLine(server_, line);
    // A stop signal shuts the stream: the missing line is not the server's.
    if (length < 0 && length != NetTcpSocket::kLineTooLong && stop_.Requested()) {
      stopped_ = true;
      return;
    }
    chunks_.TakeSizeLine(length, line, NetTcpSocket::kLineTooLong);
  }

  // False when the body ends here.
  bool CopyChunkData() {
    if (StopAsked()) return false;
    const bool dropping = ReadingPast();
    int64_t allowed =
        Allowance(dropping ? std::min(chunks_.DataLeft(), ReadPastLeft()) : chunks_.DataLeft());
    if (allowed == 0) return false;
    int64_t accepted = 0;
    BlockEnd end =
        dropping ? copy_.DropBlock(allowed, accepted) : copy_.MoveBlock(allowed, accepted);
    rate_.Take(accepted);
    if (end == BlockEnd::kStreamEnded) {
      stopped_ = stop_.Requested();
      if (!stopped_) chunks_.TakeDataCut();
      return false;
    }
    Taken(accepted, dropping);
    if (end == BlockEnd::kWriteFailed) {
      write_failed_ = true;
      ShowUpTo(Position());
      return false;
    }
    chunks_.TakeData(accepted);
    // A byte-wise copy reads the line end and the next size line right
    // after the chunk's last byte, before that byte's progress line.
    ShowUpTo(chunks_.Next() == ChunkStep::kDataEnd ? Position() - 1 : Position());
    return true;
  }

  // False when the body ends here.
  bool ReadDataEnd() {
    Estring line_end;
    FlushBeforeRead(server_, true, progress_.Console());
    chunks_.TakeDataEnd(ReadResponseLine(server_, line_end), NetTcpSocket::kLineTooLong);
    if (chunks_.Next() == ChunkStep::kDone) return false;
    ReadSizeLine();
    ShowUpTo(Position());
    return true;
  }

  bool StopAsked() {
    stopped_ = stop_.Requested();
    return stopped_;
  }

  // At most wanted: what the rate limit allows the next receive, once it
  // allows any; 0 when a stop came during the wait.
  int64_t Allowance(int64_t wanted) {
    if (!rate_.Limited()) return wanted;
    int64_t allowed = WaitForAllowance(rate_, wanted, stop_, progress_.Console());
    stopped_ = allowed == 0;
    return allowed;
  }

  void Count(int64_t accepted, bool dropped) {
    rate_.Take(accepted);
    Taken(accepted, dropped);
    ShowUpTo(Position());
  }

  // The observer hears of the bytes that went into the file only.
  void Taken(int64_t accepted, bool dropped) {
    if (dropped) {
      read_past_ += accepted;
      return;
    }
    written_ += accepted;
    if (observer_ != nullptr && accepted > 0) observer_->BodyBytesWritten(written_);
  }

  void ShowUpTo(int64_t count) {
    progress_.ShowBetween(shown_, count);
    shown_ = count;
  }

  BodyEnd End() const {
    if (chunks_.Fault() == ChunkFault::kLineTooLong) return BodyEnd::kLineTooLong;
    if (write_failed_) return BodyEnd::kWriteFailed;
    if (stopped_) return BodyEnd::kStopped;
    if (!BytesMissing()) return BodyEnd::kComplete;
    const BodyEnd end = EndOfSocketCode(server_.LastError);
    return end == BodyEnd::kClosedEarly && OnlyEndUnproven() ? BodyEnd::kTlsStreamCut : end;
  }

  bool BytesMissing() const {
    return chunks_.Fault() != ChunkFault::kNone || plan_.HeadCut ||
           Position() < plan_.AnnouncedSize || EndUnproven();
  }

  bool OnlyEndUnproven() const {
    return chunks_.Fault() == ChunkFault::kNone && !plan_.HeadCut &&
           Position() >= plan_.AnnouncedSize;
  }

  // Only the end of the stream ends such a body, and over TLS only a
  // close_notify proves that the end is the server's.
  bool EndUnproven() const { return !plan_.Chunked && !plan_.HasLength && server_.TlsStreamCut(); }

  Console& console_;
  NetTcpSocket& server_;
  OutputFile& file_;
  const BodyPlan plan_;
  const StopToken stop_;
  BodyObserver* const observer_;
  ProgressDisplay progress_;
  BodyCopy copy_;
  std::optional<BodySplice> splice_;
  std::optional<BodyRingCopy> ring_;
  RateLimit own_rate_;
  RateLimit& rate_;
  ChunkDecoder chunks_;
  int64_t written_ = 0;
  int64_t read_past_ = 0;
  int64_t shown_ = 0;  // bytes whose progress lines are out
  bool write_failed_ = false;
  bool stopped_ = false;
  bool splice_refused_ = false;
  bool ring_refused_ = false;
};

}  // namespace

BodyResult TransferBody(Console& console, NetTcpSocket& server, OutputFile& file,
                        const BodyPlan& plan) {
  return BodyTransfer(console, server, file, plan).Run();
}
