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
//   - the file holds the resumed bytes and then exactly the body of the
//     model: everything after the header block, or for a chunked body the
//     data that a byte-wise walk of the chunk framing yields; BytesWritten
//     counts the body's bytes, and BodyIncomplete tells whether the stream
//     ended before the last chunk;
//   - a transfer stopped before it starts writes nothing.
// The console text goes to /dev/null.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "driver/output_file.h"
#include "driver/response.h"
#include "fuzz/fuzz_support.h"
#include "net/net_tcp_socket.h"
#include "testing/scripted_socket.h"
#include "text/estring.h"

namespace {

constexpr int kPeerClosed = -1;
constexpr int kTimedOut = 10060;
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

// The stream as the socket's line rules see it: a line runs up to a line
// feed or the end, zero bytes add nothing to it, trailing CR and LF go.
class ModelStream {
 public:
  explicit ModelStream(const std::string& bytes) : bytes_(bytes) {}

  // The line's length, or -1 when not a byte was left.
  int ReadLine(std::string& line) {
    line.clear();
    if (AtEnd()) return -1;
    while (!AtEnd()) {
      char c = bytes_[position_++];
      if (c == '\n') break;
      if (c != '\0') line += c;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return static_cast<int>(line.size());
  }

  // The next byte, or -1 at the end.
  int ReadChar() { return AtEnd() ? -1 : static_cast<unsigned char>(bytes_[position_++]); }

  std::string Rest() const { return bytes_.substr(position_); }

 private:
  bool AtEnd() const { return position_ >= bytes_.size(); }

  const std::string& bytes_;
  size_t position_ = 0;
};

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

ModelHeaders ModelHeaderBlock(ModelStream& stream) {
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

int32_t ModelHexValue(const std::string& text) {
  uint32_t value = 0;
  for (char c : text) {
    const char* digits = "0123456789abcdef";
    const char* digit = c == '\0' ? nullptr : std::strchr(digits, Lower(c));
    if (digit == nullptr) break;
    value = value * 16u + static_cast<uint32_t>(digit - digits);
  }
  return static_cast<int32_t>(value);
}

struct ModelBody {
  std::string bytes;
  bool incomplete = false;  // the stream ended before the last chunk
};

// The byte-wise walk: a size line, that many data bytes, a line end to
// drop, the next size line, ...; a size of 0 or less, or a size line that
// is empty, ends the body after one more byte is read and dropped.
ModelBody ModelChunkedBody(ModelStream& stream) {
  ModelBody body;
  int32_t chunk_left = 0;
  auto read_size = [&] {
    std::string line;
    int length = stream.ReadLine(line);
    if (length > 0) chunk_left = ModelHexValue(line);
    if (length < 0) body.incomplete = true;
  };
  read_size();
  for (;;) {
    int c = stream.ReadChar();
    if (c < 0) {
      if (chunk_left > 0) body.incomplete = true;
      break;
    }
    if (chunk_left <= 0) break;
    body.bytes += static_cast<char>(c);
    if (--chunk_left == 0) {
      std::string line_end;
      stream.ReadLine(line_end);
      read_size();
    }
  }
  return body;
}

// The per-process folder of the output file, removed at exit.
class WorkFolder {
 public:
  WorkFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tugline-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FuzzCheck(mkdtemp(name.data()) != nullptr, "a temporary folder can be made");
    path_ = name.data();
  }
  ~WorkFolder() {
    std::remove(File().c_str());
    rmdir(path_.c_str());
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  std::string File() const { return path_ + "/body"; }

 private:
  std::string path_;
};

const WorkFolder& Folder() {
  static const WorkFolder folder;
  static const bool console_silenced = std::freopen("/dev/null", "w", stdout) != nullptr;
  FuzzCheck(console_silenced, "standard output can go to /dev/null");
  return folder;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole file, or nothing when there is none.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckHeaders(const ResponseValues& values, const ModelHeaders& model) {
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
  const std::string path = Folder().File();
  Options options = ParseInput(data, size);
  std::remove(path.c_str());
  if (options.resume) WriteBytes(path, kResumedBytes);

  OutputFile file;
  file.OutputName = Estring(path.c_str());
  FuzzCheck(OpenOutputFile(Estring(""), file), "the output file opens");
  FuzzCheck(file.Resuming == options.resume, "an existing file with bytes is resumed");

  ScriptedSocket server(options.stream, options.receive_sizes, options.end_code);
  ResponseValues values;
  RunOutcome outcome;
  ReadResponseHeaders(server, values);
  bool due = BodyIsDue(values, options.head_only, file);
  StopToken stop = options.stop ? StopToken([] { return true; }) : StopToken();
  if (due) TransferBody(server, file, options.quiet, values, outcome, stop);
  ReportResponse(server, file, values, outcome);
  CloseOutputFile(file, values.BytesWritten);

  ModelStream model_stream(options.stream);
  ModelHeaders model = ModelHeaderBlock(model_stream);
  CheckHeaders(values, model);
  CheckBodyIsDue(options, model, due);

  ModelBody body;
  if (due && !options.stop) {
    if (model.chunked) {
      body = ModelChunkedBody(model_stream);
    } else {
      body.bytes = model_stream.Rest();
    }
  }
  std::string expected = (options.resume ? kResumedBytes : "") + body.bytes;
  FuzzCheck(ReadBytes(path) == expected, "the file holds the resumed bytes and the body");
  FuzzCheck(values.BytesWritten == static_cast<int64_t>(body.bytes.size()),
            "BytesWritten counts the body's bytes");
  if (due && !options.stop) {
    bool missing = body.incomplete || values.HeadersCut || values.BytesWritten < values.AnnouncedSize;
    bool closed_by_peer = server.LastError == 0 || server.LastError == -1;
    FuzzCheck((outcome.Value() == Outcome::kConnectionClosed) == (missing && closed_by_peer),
              "a body is cut short exactly when the peer's close leaves bytes or chunks missing");
  }
  if (due && options.stop) {
    FuzzCheck(outcome.Value() == Outcome::kInterrupted, "a stopped body is an interruption");
  }
  return 0;
}
