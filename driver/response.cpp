#include "driver/response.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "driver/body_receive.h"
#include "driver/body_splice.h"
#include "driver/console.h"
#include "driver/console_buffer.h"
#include "driver/file_origin.h"
#include "driver/origin_check.h"
#include "driver/progress.h"
#include "net/socket_codes.h"
#include "text/ascii.h"

namespace {

// Large enough that a fast connection costs few receives and writes per
// second; allocated once per body, when first needed.
constexpr int32_t kTransferBlockSize = 512 * 1024;

const char* SkipWhiteSpace(const char* text) {
  while (IsAsciiWhiteSpace(*text)) ++text;
  return text;
}

// A split at the first ' '; a text without one goes wholly after it.
void SplitAtSpace(const Estring& text, Estring& before, Estring& after) {
  int32_t space = text.Find(' ');
  Estring head = text.Left(space < 0 ? 0 : space);
  Estring tail = text.Mid(static_cast<uint32_t>(space + 1), 0);
  before = head;
  after = tail;
}

void ReadStatusLine(const Estring& line, ResponseValues& values) {
  Estring version;
  Estring status;
  SplitAtSpace(line.Mid(4, 0), version, status);
  if (version[0] == '/') version = version.Mid(1, 0);
  values.HttpVersion = version;
  SplitAtSpace(status, values.StatusCode, values.ReasonText);
}

// The value "bytes FIRST-LAST/TOTAL", white space allowed around its parts;
// only FIRST matters. -1 when the value does not start that way.
int64_t ContentRangeFirst(const char* value) {
  const char* unit = SkipWhiteSpace(value);
  if (Estring(unit).Left(5) != "bytes") return -1;
  const char* digits = SkipWhiteSpace(unit + 5);
  if (!IsAsciiDigit(*digits)) return -1;
  char* end = nullptr;
  int64_t first = std::strtoll(digits, &end, 10);
  return *SkipWhiteSpace(end) == '-' ? first : -1;
}

// The value "bytes FIRST-LAST/TOTAL": TOTAL, or -1 for "*" or none.
int64_t ContentRangeTotal(const char* value) {
  const char* slash = std::strchr(value, '/');
  if (slash == nullptr) return -1;
  const char* digits = SkipWhiteSpace(slash + 1);
  return IsAsciiDigit(*digits) ? std::strtoll(digits, nullptr, 10) : -1;
}

// The value "bytes */TOTAL", white space allowed around its parts.
bool ContentRangeNamesOnlyTotal(const char* value) {
  const char* unit = SkipWhiteSpace(value);
  if (Estring(unit).Left(5) != "bytes") return false;
  const char* star = SkipWhiteSpace(unit + 5);
  return *star == '*' && *SkipWhiteSpace(star + 1) == '/';
}

// For a line "name: value": the trimmed value, or empty when it holds a
// control byte. Lines of other names leave value alone.
void NoteValue(const Estring& line, const char* name, Estring& value) {
  int32_t length = static_cast<int32_t>(std::strlen(name));
  if (line.Left(length) != name || line[length] != ':') return;
  Estring text = line.Mid(static_cast<uint32_t>(length + 1), 0).Trim();
  value = HoldsNoControlByte(text) ? text : Estring("");
}

// What tells one version of the resource from another.
void NoteRepresentationLine(const Estring& line, ResponseValues& values) {
  NoteValue(line, "ETag", values.ETag);
  NoteValue(line, "Last-Modified", values.LastModified);
  NoteValue(line, "Content-Type", values.ContentType);
}

// Each test applies to every line on its own; names ignore case.
void NoteHeaderLine(const Estring& line, ResponseValues& values) {
  if (line.Left(4) == "HTTP") ReadStatusLine(line, values);
  // strtoll: white space, a sign, digits, 0 without any, and it saturates
  // instead of overflowing.
  if (line.Left(15) == "Content-Length:") {
    values.AnnouncedSize = std::strtoll(line.Text() + 15, nullptr, 10);
    values.HasContentLength = true;
  }
  if (line == "Transfer-Encoding: chunked") values.Chunked = true;
  if (line.Left(14) == "Content-Range:") {
    values.HasContentRange = true;
    values.ContentRangeStart = ContentRangeFirst(line.Text() + 14);
    values.ContentRangeTotal = ContentRangeTotal(line.Text() + 14);
    values.ContentRangeUnsatisfied = ContentRangeNamesOnlyTotal(line.Text() + 14);
  }
  NoteRepresentationLine(line, values);
  if (line.Left(9) == "Location:") values.Location = line.Mid(9, 0).Trim();
}

bool RangeStartsAt(const ResponseValues& values, int64_t first_byte) {
  return !values.HasContentRange || values.ContentRangeStart == first_byte;
}

// A resumed download takes only its own missing bytes, of its own version.
// A header block that the stream cut brings no body, and its last values
// may be cut too: they are no evidence of another version.
bool ResumedAnswerFits(const ResponseValues& values, const OutputFile& file) {
  if (values.StatusCode != "206") return false;
  if (values.HeadersCut) return RangeStartsAt(values, file.ResumeSize);
  return FitsRecordedOrigin(values, file.Origin, file.ResumeSize);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The transfer buffer of one body. The large block is allocated the first
// time more than the socket's buffer holds is wanted, so a body that goes by
// splice never needs it. Without memory for it the body still goes through,
// in socket-buffer sized pieces.
class TransferBlock {
 public:
  // Room for up to wanted bytes; wanted becomes the room given.
  char* Room(int32_t& wanted) {
    if (wanted > NetTcpSocket::kBufferSize && heap_ == nullptr && !allocated_) {
      allocated_ = true;
      heap_.reset(new (std::nothrow) char[kTransferBlockSize]);
    }
    if (wanted > NetTcpSocket::kBufferSize && heap_ != nullptr) {
      if (wanted > kTransferBlockSize) wanted = kTransferBlockSize;
      return heap_.get();
    }
    if (wanted > NetTcpSocket::kBufferSize) wanted = NetTcpSocket::kBufferSize;
    return fallback_;
  }

 private:
  std::unique_ptr<char[]> heap_;
  bool allocated_ = false;
  char fallback_[NetTcpSocket::kBufferSize];
};

// One body: receives blocks that never reach past the current chunk's data,
// so chunk line ends and size lines are always read as lines, and shows the
// progress line for every count a byte-by-byte copy would show it at. A body
// without chunk framing goes by splice once the socket's buffer is empty.
// Waiting progress text is written before any read that may wait.
class BodyTransfer {
 public:
  BodyTransfer(NetTcpSocket& server, OutputFile& file, bool quiet, ResponseValues& values,
               RunOutcome& outcome, StopToken stop)
      : server_(server),
        file_(file),
        values_(values),
        outcome_(outcome),
        stop_(stop),
        progress_(quiet, values.AnnouncedSize, values.StartTime, StandardOutputBuffer()) {}

  void Run() {
    if (values_.Chunked) ReadChunkSize();
    TransferBlock block;
    while (!interrupted_ && !framing_broken_ && !line_too_long_) {
      if (values_.Chunked && chunk_left_ <= 0) {
        // Past the last chunk a byte-wise copy still reads one byte (the
        // CR of the final line end) and drops it; keep that read, with its
        // wait and its effect on LastError.
        FlushBeforeRead(server_, false, progress_.Console());
        server_.ReadChar();
        break;
      }
      if (SpliceRest() || !CopyBlock(block)) break;
    }
    Finish();
  }

 private:
  // True when splice took the body to its end; false when the body goes on
  // by CopyBlock.
  bool SpliceRest() {
    if (values_.Chunked || splice_refused_ ||
        !SpliceIsWorthwhile(server_, values_.AnnouncedSize, values_.BytesWritten)) {
      return false;
    }
    switch (SpliceBody(server_, file_, progress_, values_.BytesWritten, stop_)) {
      case SpliceEnd::kRefused:
        splice_refused_ = true;
        return false;
      case SpliceEnd::kWriteFailed:
        write_failed_ = true;
        return true;
      case SpliceEnd::kStopped:
        interrupted_ = true;
        return true;
      case SpliceEnd::kStreamEnded:
        return true;
    }
    return true;
  }

  // False when the body ends here.
  bool CopyBlock(TransferBlock& block) {
    if (StopAsked()) {
      interrupted_ = true;
      return false;
    }
    int32_t maximum = server_.BufferedBytes() > 0 ? server_.BufferedBytes() : kTransferBlockSize;
    if (values_.Chunked && chunk_left_ < maximum) maximum = static_cast<int32_t>(chunk_left_);
    char* data = block.Room(maximum);
    int32_t received = 0;
    if (ReceiveBody(server_, data, maximum, received, progress_.Console()) != 0 || received <= 0) {
      // A stop signal shuts the socket down: that end is not the server's.
      interrupted_ = StopAsked();
      stream_ended_early_ = values_.Chunked && !interrupted_;
      return false;
    }
    int64_t before = values_.BytesWritten;
    size_t accepted = file_.Write(data, static_cast<size_t>(received));
    values_.BytesWritten += static_cast<int64_t>(accepted);
    int64_t after = values_.BytesWritten;
    if (accepted < static_cast<size_t>(received)) {
      write_failed_ = true;
      progress_.ShowBetween(before, after);
      return false;
    }
    if (values_.Chunked) chunk_left_ -= received;
    if (!values_.Chunked || chunk_left_ > 0) {
      progress_.ShowBetween(before, after);
      return true;
    }
    // A byte-wise copy reads the line end and the next size line right
    // after the chunk's last byte, before that byte's progress line.
    progress_.ShowBetween(before, after - 1);
    Estring line_end;
    FlushBeforeRead(server_, true, progress_.Console());
    if (ReadResponseLine(server_, line_end) == NetTcpSocket::kLineTooLong) {
      line_too_long_ = true;
      return false;
    }
    ReadChunkSize();
    progress_.ShowBetween(after - 1, after);
    return true;
  }

  bool StopAsked() const { return stop_.Requested(); }

  // An empty size line ends the body as complete; a missing one leaves it
  // incomplete, unless a stop signal shut the stream; a size beyond 63 bits
  // breaks the framing, and the body ends there, incomplete.
  void ReadChunkSize() {
    Estring line;
    FlushBeforeRead(server_, true, progress_.Console());
    int length = ReadResponseLine(server_, line);
    if (length == NetTcpSocket::kLineTooLong) line_too_long_ = true;
    if (length > 0) chunk_left_ = HexToInt(line.Text());
    if (chunk_left_ < 0) {
      framing_broken_ = true;
      chunk_left_ = 0;
    }
    if (length < 0) {
      interrupted_ = StopAsked();
      stream_ended_early_ = !interrupted_;
    }
  }

  void Finish() {
    WriteLine("");
    if (line_too_long_) {
      outcome_.Fail(Outcome::kResponseHeaderTooLong);
    } else if (write_failed_) {
      outcome_.Fail(Outcome::kWriteFailed);
    } else if (interrupted_) {
      outcome_.Fail(Outcome::kInterrupted);
    } else if (BytesMissing() && EndedCleanly(server_.LastError)) {
      outcome_.Fail(Outcome::kConnectionClosed);
    }
    outcome_.WriteClosingLine(file_.OutputName);
  }

  bool BytesMissing() const {
    return stream_ended_early_ || framing_broken_ || values_.HeadersCut ||
           values_.BytesWritten < values_.AnnouncedSize || EndUnproven();
  }

  // Only the end of the stream ends such a body, and over TLS only a
  // close_notify proves that the end is the server's.
  bool EndUnproven() const {
    return !values_.Chunked && !values_.HasContentLength && server_.TlsStreamCut();
  }

  NetTcpSocket& server_;
  OutputFile& file_;
  ResponseValues& values_;
  RunOutcome& outcome_;
  const StopToken stop_;
  ProgressDisplay progress_;
  int64_t chunk_left_ = 0;
  bool stream_ended_early_ = false;  // a chunked body before its last chunk
  bool framing_broken_ = false;      // a chunk size that no size can hold
  bool line_too_long_ = false;       // a framing line beyond kMaxResponseLine
  bool write_failed_ = false;
  bool interrupted_ = false;
  bool splice_refused_ = false;
};

// The status line's words and the error body's lines up to an empty one.
void ReportHttpError(NetTcpSocket& server, const ResponseValues& values, RunOutcome& outcome) {
  WriteLine("HTTP Error: " + ServerText(values.StatusCode + " " + values.ReasonText));
  Estring line;
  int length;
  for (;;) {
    FlushBeforeRead(server, true, StandardOutputBuffer());
    length = ReadResponseLine(server, line);
    if (length <= 0) break;
    WriteLine(ServerText(line));
  }
  if (length == NetTcpSocket::kLineTooLong) outcome.Fail(Outcome::kResponseHeaderTooLong);
  outcome.Fail(Outcome::kHttpError);
}

}  // namespace

void ReadResponseHeaders(NetTcpSocket& server, ResponseValues& values) {
  Estring line;
  values.StartTime = CurrentSeconds();
  int64_t block_size = 0;
  int length;
  for (;;) {
    FlushBeforeRead(server, true, StandardOutputBuffer());
    length = ReadResponseLine(server, line);
    if (length <= 0) break;
    block_size += length;
    if (block_size > kMaxHeaderBlock) break;
    NoteHeaderLine(line, values);
    WriteLine(">" + ServerText(line));
  }
  values.HeaderTooLong = length == NetTcpSocket::kLineTooLong || block_size > kMaxHeaderBlock;
  values.HeadersCut = length == -1;
  WriteLine("");
}

int ReadResponseLine(NetTcpSocket& server, Estring& line) {
  return server.ReadLine(line, kMaxResponseLine);
}

bool BodyIsDue(const ResponseValues& values, bool head_only, const OutputFile& file) {
  if (head_only) return false;
  if (!file.Resuming) return values.StatusCode == "200";
  return ResumedAnswerFits(values, file);
}

void TransferBody(NetTcpSocket& server, OutputFile& file, bool quiet, ResponseValues& values,
                  RunOutcome& outcome, StopToken stop) {
  BodyTransfer(server, file, quiet, values, outcome, stop).Run();
}

void ReportResponse(NetTcpSocket& server, const OutputFile& file, const ResponseValues& values,
                    RunOutcome& outcome) {
  bool complete = file.Resuming && ConfirmsCompleteFile(values, file.Origin, file.ResumeSize);
  if (complete) {
    WriteLine("The file is already complete");
    outcome.Settle(Outcome::kAlreadyComplete);
  } else if (values.StatusCode[0] != '2') {
    ReportHttpError(server, values, outcome);
  }
  if (file.Resuming && std::strtod(values.HttpVersion.Text(), nullptr) < 1.1) {
    WriteLine("Server does not support HTTP 1.1");
  }
  if (file.Resuming && !complete && !ResumedAnswerFits(values, file)) {
    WriteLine("Could not resume transfer");
    bool changed = ShowsChangedOrigin(values, file.Origin);
    if (changed) {
      WriteLine("The file on the server has changed; remove " + file.OutputName +
                " to download it again");
    }
    outcome.Fail(changed ? Outcome::kServerFileChanged : Outcome::kResumeRefused);
  }
}

int64_t HexToInt(const char* text) {
  int64_t value = 0;
  for (int digit; text != nullptr && (digit = HexDigitValue(*text)) >= 0; ++text) {
    if (value > (INT64_MAX - digit) / 16) return -1;
    value = value * 16 + digit;
  }
  return value;
}
