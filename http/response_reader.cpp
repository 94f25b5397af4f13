#include "http/response_reader.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "body/body_receive.h"
#include "console/console.h"
#include "console/console_buffer.h"
#include "console/progress.h"
#include "text/ascii.h"

namespace {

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

void ReadStatusLine(const Estring& line, ResponseHead& head) {
  Estring version;
  Estring status;
  SplitAtSpace(line.Mid(4, 0), version, status);
  if (version[0] == '/') version = version.Mid(1, 0);
  head.HttpVersion = version;
  SplitAtSpace(status, head.StatusCode, head.ReasonText);
}

// The decimal number that text holds before end, white space around it
// allowed; -1 for anything else (a sign, other bytes, no digits). strtoll
// saturates instead of overflowing.
int64_t DigitsBefore(const char* text, char end) {
  const char* digits = SkipWhiteSpace(text);
  if (!IsAsciiDigit(*digits)) return -1;
  char* after = nullptr;
  int64_t number = std::strtoll(digits, &after, 10);
  return *SkipWhiteSpace(after) == end ? number : -1;
}

// The value "bytes FIRST-LAST/TOTAL", white space allowed around its parts:
// FIRST, or -1 when the value does not start that way.
int64_t ContentRangeFirst(const char* value) {
  const char* unit = SkipWhiteSpace(value);
  if (Estring(unit).Left(5) != "bytes") return -1;
  return DigitsBefore(unit + 5, '-');
}

// The value "bytes FIRST-LAST/TOTAL": LAST, or -1 when it is not digits
// between the '-' and the '/'.
int64_t ContentRangeLast(const char* value) {
  const char* dash = std::strchr(value, '-');
  return dash == nullptr ? -1 : DigitsBefore(dash + 1, '/');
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

// One element of a Transfer-Encoding list: the coding's name before any
// parameter, trimmed and in lower case.
Estring CodingName(const Estring& element) {
  int32_t semicolon = element.Find(';');
  return AsciiLowered((semicolon < 0 ? element : element.Left(semicolon)).Trim());
}

// The list's codings that change the bytes, identity and empty elements
// left out: chunked as the last one is what the program undoes.
void ReadTransferCodings(ResponseHead& head) {
  std::vector<Estring> codings;
  for (const Estring& element : ListElements(head.TransferEncoding)) {
    Estring name = CodingName(element);
    if (name.Length() > 0 && !ExactlyEqual(name, "identity")) codings.push_back(name);
  }
  head.Chunked = !codings.empty() && ExactlyEqual(codings.back(), "chunked");
  head.UnsupportedCoding = "";
  for (const Estring& name : codings) {
    if (!ExactlyEqual(name, "chunked")) {
      head.UnsupportedCoding = name;
      return;
    }
  }
  if (codings.size() > 1) head.UnsupportedCoding = "chunked";
}

// A line "name: value" of this name, in any case.
bool IsField(const Estring& line, const char* name) {
  int32_t length = static_cast<int32_t>(std::strlen(name));
  return line.Left(length) == name && line[length] == ':';
}

// For a line "name: value": the trimmed value, or empty when it holds a
// control byte. Lines of other names leave value alone.
void NoteValue(const Estring& line, const char* name, Estring& value) {
  if (!IsField(line, name)) return;
  int32_t length = static_cast<int32_t>(std::strlen(name));
  Estring text = line.Mid(static_cast<uint32_t>(length + 1), 0).Trim();
  value = HoldsNoControlByte(text) ? text : Estring("");
}

// For a line "name: value": the trimmed value added to value, after ", "
// when it holds one already, so that a field sent on several lines is read
// as one.
void JoinValue(const Estring& line, const char* name, Estring& value) {
  if (!IsField(line, name)) return;
  int32_t length = static_cast<int32_t>(std::strlen(name));
  Estring text = line.Mid(static_cast<uint32_t>(length + 1), 0).Trim();
  value = value.Length() == 0 ? text : value + ", " + text;
}

// What the server says the bytes of the answer are.
void NoteDigestLine(const Estring& line, ResponseHead& head) {
  JoinValue(line, "Repr-Digest", head.ReprDigest);
  JoinValue(line, "Content-Digest", head.ContentDigest);
  Estring coding;
  NoteValue(line, "Content-Encoding", coding);
  if (coding.Length() > 0 && coding != "identity") head.ContentEncoded = true;
}

// What tells one version of the resource from another.
void NoteRepresentationLine(const Estring& line, ResponseHead& head) {
  NoteValue(line, "ETag", head.ETag);
  NoteValue(line, "Last-Modified", head.LastModified);
  NoteValue(line, "Content-Type", head.ContentType);
  NoteValue(line, "Retry-After", head.RetryAfter);
}

// Each test applies to every line on its own; names ignore case.
void NoteHeaderLine(const Estring& line, ResponseHead& head) {
  // strtoll: white space, a sign, digits, 0 without any, and it saturates
  // instead of overflowing.
  if (line.Left(15) == "Content-Length:") {
    head.AnnouncedSize = std::strtoll(line.Text() + 15, nullptr, 10);
    head.HasContentLength = true;
    // Only digits alone frame a body.
    head.DeclaredLength = DigitsBefore(line.Text() + 15, '\0');
  }
  if (IsField(line, "Transfer-Encoding")) {
    JoinValue(line, "Transfer-Encoding", head.TransferEncoding);
    ReadTransferCodings(head);
  }
  if (line.Left(14) == "Content-Range:") {
    head.HasContentRange = true;
    head.ContentRangeStart = ContentRangeFirst(line.Text() + 14);
    head.ContentRangeLast = ContentRangeLast(line.Text() + 14);
    head.ContentRangeTotal = ContentRangeTotal(line.Text() + 14);
    head.ContentRangeUnsatisfied = ContentRangeNamesOnlyTotal(line.Text() + 14);
  }
  NoteRepresentationLine(line, head);
  NoteDigestLine(line, head);
  JoinValue(line, "Connection", head.Connection);
  if (line.Left(9) == "Location:") head.Location = line.Mid(9, 0).Trim();
}

// 1xx but 101: the final answer is still to come. The program asks for no
// protocol switch, so a 101 is an answer like any other.
bool IsInterim(const ResponseHead& head) {
  const Estring& code = head.StatusCode;
  return code.Length() == 3 && code[0] == '1' && IsAsciiDigit(code[1]) && IsAsciiDigit(code[2]) &&
         code != "101";
}

}  // namespace

void ReadResponseHeaders(NetTcpSocket& server, ResponseHead& head, Console* echo) {
  Estring line;
  const std::time_t start_time = CurrentSeconds();
  int64_t block_size = 0;
  int length;
  bool first_line = true;
  // A server that drips its lines, or its interim heads, must not hold the
  // run for longer than the whole block may take.
  server.StartDeadline();
  for (;;) {
    if (echo != nullptr) FlushBeforeRead(server, true, echo->Buffer());
    length = ReadResponseLine(server, line);
    if (length == 0 && !first_line && IsInterim(head)) {
      // Only the final head's values count.
      head = ResponseHead();
      first_line = true;
      continue;
    }
    if (length <= 0) break;
    block_size += length;
    if (block_size > kMaxHeaderBlock) break;
    if (first_line && line.Left(4) == "HTTP") ReadStatusLine(line, head);
    first_line = false;
    NoteHeaderLine(line, head);
    if (echo != nullptr) echo->WriteLine(">" + echo->ServerText(line));
  }
  server.ClearDeadline();
  head.StartTime = start_time;
  head.HeaderTooLong = length == NetTcpSocket::kLineTooLong || block_size > kMaxHeaderBlock;
  head.HeadersCut = length == NetTcpSocket::kNoLine;
  if (echo != nullptr) echo->WriteLine("");
}

BodyPlan PlanOfBody(const ResponseHead& head, bool quiet) {
  BodyPlan plan;
  plan.Chunked = head.Chunked;
  plan.HasLength = head.DeclaredLength > 0;
  plan.FramedLength = FramedBodyLength(head);
  plan.AnnouncedSize = head.AnnouncedSize;
  plan.HeadCut = head.HeadersCut;
  plan.Quiet = quiet;
  plan.StartTime = head.StartTime;
  return plan;
}
