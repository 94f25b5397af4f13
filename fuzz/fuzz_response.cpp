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
//   - the status line values and the chunked flag are those of a plain model
//     of the header rules, read with the socket's line rules;
//   - a fresh download takes the body exactly for status 200 (not with head
//     only), a resumed one only for 206;
//   - the file holds the resumed bytes and then exactly the body that the
//     byte-wise reference reader (testing/reference_body.h) takes after the
//     header block: all the rest, or for a chunked body the data of a walk
//     of the chunk framing; the body's result counts its bytes, and the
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
#include "file/output_file.h"
#include "fuzz/fuzz_support.h"
#include "http/response_head.h"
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
};

// Before the first ' ' and after it; without one, all of it goes after.
void SplitAtSpace(const std::string& text, std::string& before, std::string& after) {
  size_t space = text.find(' ');
  before = space == std::string::npos ? "" : text.substr(0, space);
  after = space == std::string::npos ? text : text.substr(space + 1);
}

ModelHeaders ModelHeaderBlock(ReferenceStream& stream) {
  ModelHeaders headers;
  std::string line;
  while (stream.ReadLine(line) > 0) {
    if (EqualIgnoringCase(line.substr(0, 4), "HTTP")) {
      std::string status;
      SplitAtSpace(line.substr(4), headers.http_version, status);
      if (!headers.http_version.empty() && headers.http_version[0] == '/') {
        headers.http_version.erase(0, 1);
      }
      SplitAtSpace(status, headers.status_code, headers.reason_text);
    }
    if (EqualIgnoringCase(line, "Transfer-Encoding: chunked")) headers.chunked = true;
  }
  return headers;
}

// The output file, in a folder of this process that goes at its exit.
std::string OutputPath() {
  static const TempDir folder;
  static const bool console_silenced = std::freopen("/dev/null", "w", stdout) != nullptr;
  FuzzCheck(console_silenced, "standard output can go to /dev/null");
  return folder.File("body");
}

void CheckHeaders(const ResponseHead& values, const ModelHeaders& model) {
  FuzzCheck(model.http_version == values.HttpVersion.Text() &&
                model.status_code == values.StatusCode.Text() &&
                model.reason_text == values.ReasonText.Text(),
            "version, code and reason are those of the last status line");
  FuzzCheck(model.chunked == values.Chunked,
            "only a line \"Transfer-Encoding: chunked\" makes the body chunked");
}

void CheckBodyIsDue(const Options& options, const ModelHeaders& model, bool due) {
  if (!options.resume) {
    FuzzCheck(due == (!options.head_only && model.status_code == "200"),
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
  ReadResponseHeaders(server, values);
  bool due = BodyIsDue(values, options.head_only, file);
  StopToken stop = options.stop ? StopToken([] { return true; }) : StopToken();
  BodyResult result;
  if (due) {
    result = TransferBody(server, file, PlanOfBody(values, options.quiet), stop);
    outcome.EndBody(result.End, file.OutputName);
  }
  ReportResponse(server, file, values, outcome);
  CloseOutputFile(file, result.BytesWritten);

  ReferenceStream reference(options.stream);
  ModelHeaders model = ModelHeaderBlock(reference);
  CheckHeaders(values, model);
  CheckBodyIsDue(options, model, due);

  ReferenceBody body;
  if (due && !options.stop) body = ReadReferenceBody(reference, model.chunked);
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
