// The response of a server, read as a run reads it: the header block, the
// body into an output file when it is due, then the report. The server is a
// socket without a descriptor that serves the input's stream.
//
// Input layout:
//   byte 0     options: 1 quiet, 2 resume (the file holds kResumedBytes
//              first), 4 head only, 8 stop the transfer before it starts,
//              16 the stream ends in a time-out instead of the peer's close
//   byte 1     the count n of receive sizes (its low 3 bits)
//   n bytes    the sizes of the pieces the stream arrives in, used in turn
//              (0 stands for 1024); without any, each receive gets all it
//              asks for
//   the rest   the stream
//
// Invariants besides surviving every input:
//   - the status line values, the chunked flag, the coding that cannot be
//     undone and the body's framed length are those of a plain model of the
//     header rules, read with the socket's line rules: the first line of a
//     head is its status line, interim heads (1xx but 101) give way to the
//     next, Transfer-Encoding lines make one list of codings;
//   - a fresh download takes the body exactly for status 200 (not with head
//     only), a resumed one only for 206;
//   - the file holds the resumed bytes and then exactly the body that the
//     byte-wise reference reader (testing/reference_body.h) takes after the
//     header block: the framed length or else all the rest, or for a
//     chunked body the data of a walk of the chunk framing, and nothing for
//     a coding that cannot be undone; the body's result counts its bytes, and the
//     outcome is "connection closed" exactly when the peer's close left
//     bytes or chunks missing;
//   - a transfer stopped before it starts writes nothing.
// The console text goes to /dev/null.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "body/body_transfer.h"
#include "console/console.h"
#include "file/output_file.h"
#include "fuzz/fuzz_support.h"
#include "http/origin_check.h"
#include "http/response_head.h"
#include "http/response_reader.h"
#include "http/response_report.h"
#include "http/run_outcome.h"
#include "net/net_tcp_socket.h"
#include "net/socket_codes.h"
#include "testing/reference_body.h"
#include "testing/scripted_socket.h"
#include "testing/temp_dir.h"
#include "text/estring.h"

namespace {

const std::string kResumedBytes = "resumed:";

struct Options {
  bool quiet = false;
  bool resume = false;
  bool head_only = false;
  bool stop = false;
  int end_code = kPeerClosed;
  std::vector<size_t> receive_sizes;
  std::string stream;
};

Options ParseInput(const uint8_t* data, size_t size) {
  Options options;
  size_t at = 0;
  uint8_t flags = at < size ? data[at++] : 0;
  options.quiet = (flags & 1) != 0;
  options.resume = (flags & 2) != 0;
  options.head_only = (flags & 4) != 0;
  options.stop = (flags & 8) != 0;
  options.end_code = (flags & 16) != 0 ? kTimedOut : kPeerClosed;
  size_t sizes = at < size ? data[at++] & 7u : 0;
  for (; sizes > 0 && at < size; --sizes) {
    options.receive_sizes.push_back(data[at] == 0 ? 1024 : data[at]);
    ++at;
  }
  options.stream.assign(reinterpret_cast<const char*>(data) + at, size - at);
  return options;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

struct ModelHeaders {
  std::string http_version;
  std::string status_code;
  std::string reason_text;
  bool chunked = false;
  std::string unsupported;     // the first coding that cannot be undone
  int64_t framed_length = -1;  // where the framing ends a body that is not chunked
};

// Before the first ' ' and after it; without one, all of it goes after.
void SplitAtSpace(const std::string& text, std::string& before, std::string& after) {
  size_t space = text.find(' ');
  before = space == std::string::npos ? "" : text.substr(0, space);
  after = space == std::string::npos ? text : text.substr(space + 1);
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t end = text.size();
  while (first < end && IsSpace(text[first])) ++first;
  while (end > first && IsSpace(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::string Lowered(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

// The value of a line "name: value" of that name, in any case.
bool ValueOf(const std::string& line, const std::string& name, std::string& value) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !EqualIgnoringCase(line.substr(0, name.size()), name)) {
    return false;
  }
  value = line.substr(name.size() + 1);
  return true;
}

// The value of leading decimal digits, saturating at the largest count as
// strtoll does; -1 without any.
int64_t LeadingNumber(const std::string& text, size_t& end) {
  end = 0;
  int64_t value = 0;
  for (; end < text.size() && IsDigit(text[end]); ++end) {
    const int digit = text[end] - '0';
    value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
  }
  return end == 0 ? -1 : value;
}

// Digits alone, white space around them aside; else -1.
int64_t Digits(const std::string& text) {
  std::string digits = Trimmed(text);
  size_t end = 0;
  int64_t value = LeadingNumber(digits, end);
  return end == digits.size() ? value : -1;
}

struct ModelRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;  // -1 for "*"
};

// "bytes FIRST-LAST/TOTAL", white space around the parts.
ModelRange ParseRange(const std::string& value) {
  ModelRange range;
  std::string text = Trimmed(value);
  if (!EqualIgnoringCase(text.substr(0, 5), "bytes")) return range;
  size_t dash = text.find('-');
  size_t slash = text.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return range;
  range.first = Digits(text.substr(5, dash - 5));
  range.last = Digits(text.substr(dash + 1, slash - dash - 1));
  size_t end = 0;
  std::string total = text.substr(slash + 1);
  while (!total.empty() && IsSpace(total[0])) total.erase(0, 1);
  range.total = LeadingNumber(total, end);
  return range;
}

void ModelCodings(const std::string& list, ModelHeaders& headers) {
  std::vector<std::string> codings;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string element =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string name = Lowered(Trimmed(element.substr(0, element.find(';'))));
    if (!name.empty() && name != "identity") codings.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  headers.chunked = !codings.empty() && codings.back() == "chunked";
  headers.unsupported.clear();
  for (const std::string& name : codings) {
    if (name != "chunked") {
      headers.unsupported = name;
      return;
    }
  }
  if (codings.size() > 1) headers.unsupported = "chunked";
}

bool IsInterim(const std::string& code) {
  return code.size() == 3 && code[0] == '1' && IsDigit(code[1]) && IsDigit(code[2]) &&
         code != "101";
}

// One head: its status line first, then its header lines, up to an empty
// line (true) or the stream's end (false).
bool ModelHead(ReferenceStream& stream, ModelHeaders& headers, std::string& range_line,
               int64_t& length, bool& has_length) {
  std::string line;
  std::string codings;
  bool first = true;
  int read;
  while ((read = stream.ReadLine(line)) > 0) {
    if (first && EqualIgnoringCase(line.substr(0, 4), "HTTP")) {
      std::string status;
      SplitAtSpace(line.substr(4), headers.http_version, status);
      if (!headers.http_version.empty() && headers.http_version[0] == '/') {
        headers.http_version.erase(0, 1);
      }
      SplitAtSpace(status, headers.status_code, headers.reason_text);
    }
    first = false;
    std::string value;
    if (ValueOf(line, "Content-Length", value)) {
      has_length = true;
      length = Digits(value);
    }
    if (ValueOf(line, "Transfer-Encoding", value)) {
      codings += (codings.empty() ? "" : ", ") + Trimmed(value);
      ModelCodings(codings, headers);
    }
    if (ValueOf(line, "Content-Range", value)) range_line = value;
  }
  return read == 0 && !first;
}

ModelHeaders ModelHeaderBlock(ReferenceStream& stream) {
  ModelHeaders headers;
  std::string range_line;
  int64_t length = -1;
  bool has_length = false;
  while (ModelHead(stream, headers, range_line, length, has_length) &&
         IsInterim(headers.status_code)) {
    headers = ModelHeaders();
    range_line.clear();
    length = -1;
    has_length = false;
  }
  if (headers.chunked) return headers;
  if (length > 0) {
    headers.framed_length = length;
  } else if (headers.status_code == "206" && !range_line.empty()) {
    ModelRange range = ParseRange(range_line);
    bool whole = range.first >= 0 && range.last >= range.first &&
                 (range.total < 0 || range.last < range.total) &&
                 (!has_length || length == range.last - range.first + 1);
    if (whole) headers.framed_length = range.last - range.first + 1;
  }
  return headers;
}

// The output file, in a folder of this process that goes at its exit.
std::string OutputPath() {
  static const TempDir folder;
  return folder.File("body");
}

// The console of every input, over /dev/null.
Console& Nowhere() {
  static std::FILE* const null_device = std::fopen("/dev/null", "we");
  FuzzCheck(null_device != nullptr, "/dev/null can take the console text");
  static Console console(null_device, TerminalCoding::kEightBit);
  return console;
}

void CheckHeaders(const ResponseHead& values, const ModelHeaders& model) {
  FuzzCheck(model.http_version == values.HttpVersion.Text() &&
                model.status_code == values.StatusCode.Text() &&
                model.reason_text == values.ReasonText.Text(),
            "version, code and reason are those of the last status line");
  FuzzCheck(model.chunked == values.Chunked, "chunked as the last coding makes the body chunked");
  FuzzCheck(model.unsupported == values.UnsupportedCoding.Text(),
            "the first coding that cannot be undone is named");
  FuzzCheck(model.framed_length == FramedBodyLength(values),
            "a length of digits, or a 206's whole range, frames the body");
}

void CheckBodyIsDue(const Options& options, const ModelHeaders& model, bool due) {
  if (!options.resume) {
    FuzzCheck(
        due == (!options.head_only && model.status_code == "200" && model.unsupported.empty()),
        "a fresh download takes the body exactly for status 200");
  } else if (due) {
    FuzzCheck(!options.head_only && model.status_code == "206",
              "a resumed download takes a body only for status 206");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = OutputPath();
  Options options = ParseInput(data, size);
  std::remove(path.c_str());
  if (options.resume) WriteFile(path, kResumedBytes);

  OutputFile file;
  file.OutputName = Estring(path.c_str());
  FuzzCheck(OpenOutputFile(Estring(""), file), "the output file opens");
  FuzzCheck(file.Resuming == options.resume, "an existing file with bytes is resumed");

  ScriptedSocket server(options.stream, options.receive_sizes, options.end_code);
  ResponseHead values;
  RunOutcome outcome;
  Console& console = Nowhere();
  ReadResponseHeaders(server, values, &console);
  // As the run does: a coding that cannot be undone brings nothing.
  bool due = BodyIsDue(values, options.head_only, file) && values.UnsupportedCoding.Length() == 0;
  StopToken stop = options.stop ? StopToken([] { return true; }) : StopToken();
  BodyResult result;
  if (due) {
    BodyPlan plan = PlanOfBody(values, options.quiet);
    plan.Stop = stop;
    result = TransferBody(console, server, file, plan);
    outcome.EndBody(console, result, file.OutputName);
  }
  outcome.Fail(ReportResponse(console, server, file, values));
  CloseOutputFile(file, result.BytesWritten);

  ReferenceStream reference(options.stream);
  ModelHeaders model = ModelHeaderBlock(reference);
  CheckHeaders(values, model);
  CheckBodyIsDue(options, model, due);

  ReferenceBody body;
  if (due && !options.stop) {
    body = ReadReferenceBody(reference, model.chunked, model.framed_length);
  }
  std::string expected = (options.resume ? kResumedBytes : "") + body.bytes;
  FuzzCheck(ReadFile(path) == expected, "the file holds the resumed bytes and the body");
  FuzzCheck(result.BytesWritten == static_cast<int64_t>(body.bytes.size()),
            "BytesWritten counts the body's bytes");
  if (due && !options.stop) {
    bool missing =
        body.incomplete || values.HeadersCut || result.BytesWritten < values.AnnouncedSize;
    bool closed_by_peer = EndedCleanly(server.LastError);
    FuzzCheck((outcome.Value() == Outcome::kConnectionClosed) == (missing && closed_by_peer),
              "a body is cut short exactly when the peer's close leaves bytes or chunks missing");
  }
  // A chunked body whose first size line ends it asks for no data, and so
  // never asks whether to stop.
  if (due && options.stop && !model.chunked) {
    FuzzCheck(outcome.Value() == Outcome::kInterrupted, "a stopped body is an interruption");
  }
  return 0;
}
