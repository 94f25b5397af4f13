#include "driver/segmented_download.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_buffer.h"
#include "console/progress.h"
#include "file/side_file.h"
#include "http/origin_check.h"
#include "http/tunnel.h"
#include "http/url_connection.h"
#include "net/socket_codes.h"

namespace {

// A segment smaller than this is not worth a connection of its own.
constexpr int64_t kMinSegment = 1024 * 1024;
// A finished connection takes over half of a running segment only when that
// half is at least this large.
constexpr int64_t kMinTakeover = 4 * 1024 * 1024;
// Each connection's receive buffer: 16 of them stay within 2 MiB.
constexpr int32_t kBlock = 128 * 1024;
// How often the progress line and a stop signal are looked at.
constexpr std::chrono::milliseconds kTick(50);

// One byte range of the resource and where its bytes go. Guarded by the
// download's mutex, but for the side file's bytes, which only the owner of
// the segment writes.
struct Segment {
  int64_t First = 0;
  int64_t Last = 0;       // may move down when another connection takes over the back half
  int64_t Next = 0;       // the first byte not yet received into place
  int64_t Written = 0;    // bytes from First on that are in place
  bool Taken = false;     // a connection works on it
  bool InPlace = false;   // the first segment, written into the output file
  int SocketHandle = -1;  // of the connection working on it, for a stop
  std::unique_ptr<SideFile> Side;

  bool Whole() const { return First + Written == Last + 1; }
  int64_t Left() const { return Last + 1 - Next; }
};

// Why a segmented download stops before its end.
enum class Halt { kNone, kStopped, kWriteFailed, kVersionRefused };

// The time limits of the first connection (--timeout), which every further
// one keeps too: a stalled segment then ends as a stalled body does, instead
// of after the default wait.
struct WaitLimits {
  int32_t Timeout;
  int32_t ConnectTimeout;
  int32_t WholeLimit;
};

// A connection of its own for one segment, its answer proven.
class SegmentConnection {
 public:
  SegmentConnection(const Route& route, const WaitLimits& limits) : server_(route.Server()) {
    NetTcpSocket& socket = server_.Socket();
    socket.Timeout = limits.Timeout;
    socket.ConnectTimeout = limits.ConnectTimeout;
    socket.WholeLimit = limits.WholeLimit;
  }

  // 0 once the answer proves the bytes first..last of version; else the
  // socket's code, or kNotProven.
  static constexpr int kNotProven = -100;
  int Open(const Route& route, const FileOrigin& version, int64_t first, int64_t last) {
    NetTcpSocket& socket = server_.Socket();
    if (socket.LastError != 0) return socket.LastError;
    if (socket.Connect(server_.HostName, server_.PortNumber) != 0) return socket.LastError;
    if (server_.IsHttps() && socket.StartTls(server_.HostName) != 0) return socket.LastError;
    ResumeValues values;
    values.Resuming = true;
    values.ResumeSize = first;
    values.RangeEnd = last;
    values.Validator = version.Validator();
    Request request;
    ComposeRequest(false, route, values, request);
    if (socket.SendString(request.Text) != 0) return socket.LastError;
    ResponseHead head;
    ReadResponseHeaders(socket, head, false);
    if (head.HeadersCut) return socket.LastError != 0 ? socket.LastError : kPeerClosed;
    return Proves(head, version, first, last) ? 0 : kNotProven;
  }

  NetTcpSocket& Socket() { return server_.Socket(); }

 private:
  static bool Proves(const ResponseHead& head, const FileOrigin& version, int64_t first,
                     int64_t last) {
    return head.StatusCode == "206" && !head.HeaderTooLong && !head.Chunked &&
           head.HasContentLength && head.AnnouncedSize == last - first + 1 &&
           head.ContentRangeTotal == version.Length && FitsRecordedOrigin(head, version, first);
  }

  URL server_;
};

class SegmentedDownload {
 public:
  SegmentedDownload(const Route& route, const NetTcpSocket& first, const FileOrigin& version,
                    OutputFile& file, const SegmentedRequest& request, int output_fd, int64_t start)
      : route_(route),
        limits_{first.Timeout, first.ConnectTimeout, first.WholeLimit},
        version_(version),
        file_(file),
        request_(request),
        output_fd_(output_fd),
        start_(start),
        prefix_(start) {}
  SegmentedDownload(const SegmentedDownload&) = delete;
  SegmentedDownload& operator=(const SegmentedDownload&) = delete;

  // False when the plan holds a single segment.
  bool Plan(std::vector<std::unique_ptr<SideFile>> held);
  // The first connection that asks for a range, before any body byte is
  // taken: false when the server does not prove the version.
  bool Probe();
  SegmentedResult Run(NetTcpSocket& first, const ResponseHead& answer);
  // Before any body byte: the plan is dropped, its side files with it.
  void Abandon();

 private:
  void AddSegment(int64_t first, int64_t last, std::unique_ptr<SideFile> side);
  void SplitGap(int64_t first, int64_t last, int pieces);
  void Work(Segment* segment, NetTcpSocket* socket, std::unique_ptr<SegmentConnection> opened);
  void Receive(Segment& segment, NetTcpSocket& socket);
  bool Place(Segment& segment, int64_t offset, const char* data, int64_t count);
  Segment* NextSegment();
  Segment* TakeOverHalf();
  Segment* PendingSegment();
  void Stop(Halt halt);
  void Watch(ProgressDisplay& progress);
  void AppendWholeSideFiles();
  void LeaveSideFiles();
  BodyEnd End() const;

  const Route& route_;
  const WaitLimits limits_;
  const FileOrigin version_;
  OutputFile& file_;
  const SegmentedRequest request_;
  const int output_fd_;
  const int64_t start_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Segment>> segments_;
  std::vector<Estring> lines_;  // for the console, written by the calling thread
  std::unique_ptr<SegmentConnection> probe_;
  Segment* probed_ = nullptr;
  int64_t received_ = 0;  // bytes received into place by this run
  int64_t prefix_;        // the output file's size
  int running_ = 0;
  int connections_opened_ = 1;
  Halt halt_ = Halt::kNone;
  int socket_failure_ = 0;  // the first failed segment's code
};

void SegmentedDownload::AddSegment(int64_t first, int64_t last, std::unique_ptr<SideFile> side) {
  auto segment = std::make_unique<Segment>();
  segment->First = first;
  segment->Last = last;
  segment->Written = side ? side->Held() : 0;
  segment->Next = first + segment->Written;
  segment->InPlace = first == start_;
  segment->Side = std::move(side);
  // Bytes a side file held already count as the answer's, as the progress
  // line counts up to the size the first answer announced.
  received_ += segment->Written;
  segments_.push_back(std::move(segment));
}

void SegmentedDownload::SplitGap(int64_t first, int64_t last, int pieces) {
  const int64_t size = last - first + 1;
  pieces = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(pieces, size / kMinSegment)));
  for (int i = 0; i < pieces; ++i) {
    const int64_t piece_first = first + size * i / pieces;
    const int64_t piece_last = first + size * (i + 1) / pieces - 1;
    std::unique_ptr<SideFile> side;
    if (piece_first != start_) {
      side = SideFile::Create(file_.OutputName, piece_first, piece_last, version_);
      if (!side) return;
    }
    AddSegment(piece_first, piece_last, std::move(side));
  }
}

bool SegmentedDownload::Plan(std::vector<std::unique_ptr<SideFile>> held) {
  std::sort(held.begin(), held.end(),
            [](const auto& a, const auto& b) { return a->First() < b->First(); });
  int64_t next = start_;
  const int64_t total = version_.Length;
  std::vector<std::pair<int64_t, int64_t>> gaps;
  for (auto& side : held) {
    if (side->First() <= next || side->Last() >= total) {
      side->Remove();
      continue;
    }
    const int64_t first = side->First();
    const int64_t last = side->Last();
    if (first > next) gaps.emplace_back(next, first - 1);
    next = last + 1;
    AddSegment(first, last, std::move(side));
  }
  if (next < total) gaps.emplace_back(next, total - 1);
  int64_t gap_bytes = 0;
  for (const auto& gap : gaps) gap_bytes += gap.second - gap.first + 1;
  for (const auto& gap : gaps) {
    const int64_t size = gap.second - gap.first + 1;
    SplitGap(gap.first, gap.second,
             static_cast<int>(std::max<int64_t>(1, request_.Connections * size / gap_bytes)));
  }
  std::sort(segments_.begin(), segments_.end(),
            [](const auto& a, const auto& b) { return a->First < b->First; });
  return segments_.size() >= 2 && segments_[0]->InPlace;
}

bool SegmentedDownload::Probe() {
  probed_ = PendingSegment();
  if (probed_ == nullptr) return true;  // every other segment is whole already
  probe_ = std::make_unique<SegmentConnection>(route_, limits_);
  if (probe_->Open(route_, version_, probed_->Next, probed_->Last) != 0) return false;
  probed_->Taken = true;
  return true;
}

Segment* SegmentedDownload::PendingSegment() {
  for (auto& segment : segments_) {
    if (!segment->Taken && !segment->Whole() && !segment->InPlace) return segment.get();
  }
  return nullptr;
}

// The back half of the running segment with the most bytes left, as a
// segment of its own.
Segment* SegmentedDownload::TakeOverHalf() {
  Segment* largest = nullptr;
  for (auto& segment : segments_) {
    if (segment->Taken && (largest == nullptr || segment->Left() > largest->Left())) {
      largest = segment.get();
    }
  }
  if (largest == nullptr || largest->Left() < 2 * kMinTakeover) return nullptr;
  const int64_t middle = largest->Next + largest->Left() / 2;
  auto side = SideFile::Create(file_.OutputName, middle, largest->Last, version_);
  if (!side) return nullptr;
  const int64_t last = largest->Last;
  largest->Last = middle - 1;
  if (largest->Side) largest->Side->ShortenTo(middle - 1);
  AddSegment(middle, last, std::move(side));
  return segments_.back().get();
}

Segment* SegmentedDownload::NextSegment() {
  if (halt_ != Halt::kNone) return nullptr;
  Segment* segment = PendingSegment();
  if (segment == nullptr) segment = TakeOverHalf();
  if (segment != nullptr) segment->Taken = true;
  return segment;
}

void SegmentedDownload::Stop(Halt halt) {
  if (halt_ == Halt::kNone) halt_ = halt;
  // A receive waiting on any connection returns at once.
  for (auto& segment : segments_) {
    if (segment->SocketHandle >= 0) shutdown(segment->SocketHandle, SHUT_RDWR);
  }
  changed_.notify_all();
}

// Bytes of a segment, from offset within it, into place; false when the
// file refused some.
bool SegmentedDownload::Place(Segment& segment, int64_t offset, const char* data, int64_t count) {
  int64_t written = 0;
  if (segment.InPlace) {
    while (written < count) {
      ssize_t put = pwrite(output_fd_, data + written, static_cast<size_t>(count - written),
                           segment.First + offset + written);
      if (put <= 0) break;
      written += put;
    }
  } else {
    written = segment.Side->WriteAt(offset, data, count);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  segment.Written += written;
  received_ += written;
  if (written < count) Stop(Halt::kWriteFailed);
  return written == count;
}

void SegmentedDownload::Receive(Segment& segment, NetTcpSocket& socket) {
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  for (;;) {
    int64_t wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted = std::min<int64_t>(kBlock, segment.Left());
      if (wanted <= 0 || halt_ != Halt::kNone) return;
    }
    int32_t got = 0;
    if (socket.Recv(buffer.get(), static_cast<int32_t>(wanted), got) != 0 || got <= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (socket_failure_ == 0 && halt_ == Halt::kNone) socket_failure_ = socket.LastError;
      return;
    }
    int64_t keep;
    int64_t offset;
    {
      // Another connection may have taken over the bytes past a new Last;
      // the bytes kept are claimed at once, so no later take-over reaches
      // into them.
      std::lock_guard<std::mutex> lock(mutex_);
      keep = std::min<int64_t>(got, segment.Left());
      offset = segment.Next - segment.First;
      segment.Next += std::max<int64_t>(keep, 0);
    }
    if (keep > 0 && !Place(segment, offset, buffer.get(), keep)) return;
  }
}

void SegmentedDownload::Work(Segment* segment, NetTcpSocket* socket,
                             std::unique_ptr<SegmentConnection> opened) {
  // The calling thread alone answers a stop signal.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  while (segment != nullptr) {
    std::unique_ptr<SegmentConnection> connection = std::move(opened);
    if (socket == nullptr && !connection) {
      connection = std::make_unique<SegmentConnection>(route_, limits_);
      const int code = connection->Open(route_, version_, segment->Next, segment->Last);
      std::lock_guard<std::mutex> lock(mutex_);
      if (code == SegmentConnection::kNotProven) Stop(Halt::kVersionRefused);
      if (code != 0 && socket_failure_ == 0 && halt_ == Halt::kNone) socket_failure_ = code;
      if (code != 0) break;
    }
    NetTcpSocket& stream = socket != nullptr ? *socket : connection->Socket();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connection) {
        lines_.push_back("Connection " + Estring::FromNumber(++connections_opened_) +
                         " open: bytes " + Estring::FromNumber(segment->Next) + "-" +
                         Estring::FromNumber(segment->Last));
      }
      segment->SocketHandle = stream.Handle;
      if (halt_ != Halt::kNone) shutdown(stream.Handle, SHUT_RDWR);
    }
    Receive(*segment, stream);
    std::lock_guard<std::mutex> lock(mutex_);
    segment->SocketHandle = -1;
    segment->Taken = !segment->Whole();  // a cut segment is not taken up again
    changed_.notify_all();
    socket = nullptr;
    segment = segment->Whole() ? NextSegment() : nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  changed_.notify_all();
}

// Side files whose bytes continue the output file go into it.
void SegmentedDownload::AppendWholeSideFiles() {
  for (;;) {
    Segment* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& segment : segments_) {
        const int64_t end = segment->First + segment->Written;
        if (segment->InPlace && segment->First <= prefix_ && end > prefix_) prefix_ = end;
        if (!segment->InPlace && segment->First == prefix_ && segment->Whole()) {
          next = segment.get();
        }
      }
      if (next == nullptr) return;
    }
    if (!next->Side->AppendTo(output_fd_, prefix_)) {
      std::lock_guard<std::mutex> lock(mutex_);
      Stop(Halt::kWriteFailed);
      return;
    }
    next->Side->Remove();
    std::lock_guard<std::mutex> lock(mutex_);
    prefix_ = next->Last + 1;
    next->InPlace = true;
  }
}

// After the run: a side file that holds no byte is no use to the next one.
void SegmentedDownload::LeaveSideFiles() {
  for (auto& segment : segments_) {
    if (!segment->InPlace && segment->Written == 0) segment->Side->Remove();
  }
}

void SegmentedDownload::Abandon() {
  for (auto& segment : segments_) {
    if (segment->Side) segment->Side->Remove();
  }
}

void SegmentedDownload::Watch(ProgressDisplay& progress) {
  int64_t shown = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const bool last_round = running_ == 0;
    if (!last_round) changed_.wait_for(lock, kTick);
    if (request_.Stop.Requested() && halt_ == Halt::kNone) Stop(Halt::kStopped);
    std::vector<Estring> lines;
    lines.swap(lines_);
    const int64_t received = received_;
    lock.unlock();
    for (const Estring& line : lines) WriteLine(line);
    progress.ShowBetween(shown, received);
    shown = received;
    AppendWholeSideFiles();
    lock.lock();
    if (last_round) return;
  }
}

BodyEnd SegmentedDownload::End() const {
  if (halt_ == Halt::kWriteFailed) return BodyEnd::kWriteFailed;
  if (halt_ == Halt::kStopped) return BodyEnd::kStopped;
  if (prefix_ >= version_.Length) return BodyEnd::kComplete;
  if (socket_failure_ == kTimedOut) return BodyEnd::kTimedOut;
  if (socket_failure_ == kConnectionReset) return BodyEnd::kReset;
  if (socket_failure_ == 0 || EndedCleanly(socket_failure_)) return BodyEnd::kClosedEarly;
  return BodyEnd::kSocketFailed;
}

SegmentedResult SegmentedDownload::Run(NetTcpSocket& first, const ResponseHead& answer) {
  ProgressDisplay progress(request_.Quiet, answer.AnnouncedSize, answer.StartTime,
                           StandardOutputBuffer());
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = request_.Connections;
    segments_[0]->Taken = true;
    threads.emplace_back(&SegmentedDownload::Work, this, segments_[0].get(), &first, nullptr);
    Segment* probed = probed_;
    threads.emplace_back(&SegmentedDownload::Work, this, probed, nullptr, std::move(probe_));
    for (int i = 2; i < request_.Connections; ++i) {
      threads.emplace_back(&SegmentedDownload::Work, this, NextSegment(), nullptr, nullptr);
    }
  }
  Watch(progress);
  for (std::thread& thread : threads) thread.join();
  AppendWholeSideFiles();
  LeaveSideFiles();
  WriteLine("");
  SegmentedResult result;
  result.Body.End = End();
  result.Body.BytesWritten = prefix_ - start_;
  result.VersionRefused = halt_ == Halt::kVersionRefused;
  result.SocketFailure = socket_failure_;
  return result;
}

// Why the answer cannot be fetched in segments; nullptr when it can.
const char* ReasonForOneConnection(const Route& route, const ResponseHead& answer,
                                   const FileOrigin& version, int output_fd) {
  struct stat info;
  if (output_fd < 0 || fstat(output_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return "the output is not a regular file";
  }
  if (NeedsTunnel(route)) return "the request goes through a tunnel";
  if (answer.Chunked || answer.HeadersCut || version.Length < 0) {
    return "the server announced no total length";
  }
  if (version.Validator().Length() == 0) return "the answer names no strong validator";
  return nullptr;
}

void WriteOneConnectionLine(const char* reason) { WriteLine(Estring("One connection: ") + reason); }

void RemoveAll(std::vector<std::unique_ptr<SideFile>>& sides) {
  for (auto& side : sides) side->Remove();
}

}  // namespace

void AbsorbSideFiles(OutputFile& file) {
  std::vector<std::unique_ptr<SideFile>> sides = SideFile::FindAll(file.OutputName);
  if (!file.Resuming || file.Origin.Validator().Length() == 0) {
    RemoveAll(sides);
    return;
  }
  int fd = open(file.OutputName.Text(), O_WRONLY | O_CLOEXEC);
  for (bool appended = true; appended && fd >= 0;) {
    appended = false;
    for (auto& side : sides) {
      if (!side || !SameVersion(side->Origin(), file.Origin)) continue;
      if (side->First() != file.ResumeSize || side->Held() == 0) continue;
      if (!side->AppendTo(fd, file.ResumeSize)) break;
      file.ResumeSize += side->Held();
      side->Remove();
      side.reset();
      appended = true;
    }
  }
  if (fd >= 0) close(fd);
  for (auto& side : sides) {
    if (side && !SameVersion(side->Origin(), file.Origin)) side->Remove();
  }
}

std::optional<SegmentedResult> TransferInSegments(const Route& route, NetTcpSocket& first,
                                                  const ResponseHead& answer,
                                                  const FileOrigin& version, OutputFile& file,
                                                  const SegmentedRequest& request) {
  std::vector<std::unique_ptr<SideFile>> sides = SideFile::FindAll(file.OutputName);
  const char* reason = ReasonForOneConnection(route, answer, version, file.Descriptor());
  if (reason != nullptr) {
    RemoveAll(sides);
    WriteOneConnectionLine(reason);
    return std::nullopt;
  }
  std::vector<std::unique_ptr<SideFile>> fitting;
  for (auto& side : sides) {
    if (SameVersion(side->Origin(), version)) {
      fitting.push_back(std::move(side));
    } else {
      side->Remove();
    }
  }
  const int output_fd = open(file.OutputName.Text(), O_WRONLY | O_CLOEXEC);
  if (output_fd < 0) {
    WriteOneConnectionLine("the output file cannot be opened twice");
    return std::nullopt;
  }
  const int64_t start = file.Resuming ? file.ResumeSize : 0;
  std::optional<SegmentedResult> result;
  {
    SegmentedDownload download(route, first, version, file, request, output_fd, start);
    if (!download.Plan(std::move(fitting))) {
      download.Abandon();
      WriteOneConnectionLine("the rest of the file is too small to split");
    } else if (!download.Probe()) {
      download.Abandon();
      WriteOneConnectionLine("a range request did not prove the same version");
    } else {
      result = download.Run(first, answer);
    }
  }
  close(output_fd);
  return result;
}
