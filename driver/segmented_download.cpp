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
#include "driver/segment_plan.h"
#include "file/side_file.h"
#include "http/origin_check.h"
#include "http/range_connection.h"
#include "http/response_reader.h"
#include "http/tunnel.h"
#include "http/url_connection.h"
#include "net/handle_listener.h"
#include "net/socket_codes.h"

namespace {

// A finished connection takes over half of a running segment only when that
// half is at least this large.
constexpr int64_t kMinTakeover = 4 * 1024 * 1024;
// Each connection's receive buffer: 16 of them stay within 2 MiB.
constexpr int32_t kBlock = 128 * 1024;
// How often the progress line and a stop signal are looked at.
constexpr std::chrono::milliseconds kTick(50);

// The workers of a download, each a thread with a connection at a time: the
// first connection's, the probe's (the first further connection, whose
// answer decides whether the others are opened), then the others.
constexpr int kNobody = -1;
constexpr int kFirstWorker = 0;
constexpr int kProbeWorker = 1;

// One byte range of the resource and where its bytes go. Guarded by the
// download's mutex, but for the side file's bytes, which only the owner of
// the segment writes.
struct Segment {
  int64_t First = 0;
  int64_t Last = 0;     // may move down when another connection takes over the back half
  int64_t Next = 0;     // the first byte not yet received into place
  int64_t Written = 0;  // bytes from First on that are in place
  int Owner = kNobody;  // the worker on it; one whose connection fails gives it back
  // The bytes go straight into the output file: those of the first segment,
  // those that the first connection reads on into, and those of a side
  // segment once the output file holds all that its side file had.
  bool InPlace = false;
  int SocketHandle = -1;  // of the first connection while it receives here, for a stop
  // Of a further connection while it works here, for a stop, or for the
  // first connection to take the segment over before its answer came.
  RangeConnection* Connection = nullptr;
  std::unique_ptr<SideFile> Side;  // made when a connection first takes the segment

  bool Taken() const { return Owner != kNobody; }
  bool Whole() const { return First + Written == Last + 1; }
  int64_t Left() const { return Last + 1 - Next; }
};

// Why a segmented download stops before its end.
enum class Halt { kNone, kStopped, kWriteFailed, kVersionRefused };

// What the probe's answer showed.
enum class Probe {
  kNone,           // there was nothing to ask for
  kAsking,         // no answer yet
  kProven,         // the version: the other connections open
  kOneConnection,  // no proof, or the server took no second connection
};

// The calling thread alone answers a stop signal.
void BlockStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

class SegmentedDownload {
 public:
  // output_fd: the output file opened once more, for the side files'
  // bytes.
  SegmentedDownload(const SegmentedStart& from, OutputFile& file, const SegmentedRequest& request,
                    int output_fd)
      : route_(from.Urls),
        limits_{from.First.Timeout, from.First.ConnectTimeout, from.First.WholeLimit},
        version_(from.Version),
        file_(file),
        request_(request),
        output_fd_(output_fd),
        start_(file.Resuming ? file.ResumeSize : 0),
        prefix_(start_) {}
  SegmentedDownload(const SegmentedDownload&) = delete;
  SegmentedDownload& operator=(const SegmentedDownload&) = delete;

  // False when the plan holds a single segment.
  bool Plan(std::vector<std::unique_ptr<SideFile>> held);
  SegmentedResult Run(NetTcpSocket& first, const ResponseHead& answer);
  // Before any body byte: the plan is dropped, its side files with it.
  void Abandon();

 private:
  void AddSegment(int64_t first, int64_t last, std::unique_ptr<SideFile> side);
  void StartWorkers(NetTcpSocket& first);
  void StartFurtherWorkers();
  void Work(int worker, NetTcpSocket* first, Segment* segment);
  bool ReadFirst(NetTcpSocket& first, Segment* segment, char* buffer);
  bool FirstAlone() const;
  Segment* ReadOnInto(int64_t offset);
  Segment* NextFor(int worker, RangeConnection& connection);
  bool Fetch(Segment& segment, int worker, RangeConnection& connection);
  void Unanswered(Segment& segment, bool probing, int code);
  bool ReceiveWhole(Segment& segment, RangeConnection& connection, char* buffer);
  void Leave(Segment& segment);
  void Settle();
  void NoteReceiving(int change);
  void TellAllowed();
  void CloseAppended();
  void CloseAppendedUntilDone();
  // One line for the console when a further connection opens.
  void NoteOpened(int64_t first, int64_t last);
  void Receive(Segment& segment, NetTcpSocket& socket, char* buffer);
  bool Place(Segment& segment, int64_t offset, const char* data, int64_t count, SideFile* side);
  Segment* PendingSegment();
  Segment* LastPendingSegment();
  Segment* TakeOverHalf();
  bool Take(Segment& segment, int worker);
  bool AnyTaken() const;
  void Stop(Halt halt);
  void Watch(ProgressDisplay& progress);
  Segment* SegmentAt(int64_t offset);
  bool GrowOutput();
  void LeaveSideFiles();
  int Failure() const;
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
  std::vector<Estring> lines_;        // for the console, written by the calling thread
  std::vector<std::thread> threads_;  // started by the calling thread
  // Side files appended and removed, still open: freeing the blocks of a
  // removed file takes a while on some file systems, so the connections
  // close them between their segments, beside the next append.
  std::vector<std::unique_ptr<SideFile>> appended_;
  bool appending_done_ = false;  // the output file took the last bytes it will take
  int64_t received_ = 0;         // bytes received into place by this run
  int64_t prefix_;               // the output file's size
  Probe probe_ = Probe::kNone;
  int running_ = 0;          // workers that have not ended
  int further_running_ = 0;  // of them, those other than the first connection's
  // Connections that receive bytes now, and the most that did at once: a
  // server that refused a connection allowed that many. It is told once
  // no further worker's first connection is still unsettled (neither
  // answered nor refused yet).
  int receiving_ = 0;
  int most_receiving_ = 0;
  int unsettled_ = 0;
  bool refused_ = false;
  bool allowed_told_ = false;
  int connections_opened_ = 1;
  Halt halt_ = Halt::kNone;
  int socket_failure_ = 0;   // the first cut segment's code
  int refusal_failure_ = 0;  // the socket's code of the first connection refused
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

bool SegmentedDownload::Plan(std::vector<std::unique_ptr<SideFile>> held) {
  std::vector<ByteRange> ranges;
  for (const auto& side : held) ranges.push_back({side->First(), side->Last()});
  const SegmentPlan plan = PlanSegments(start_, version_.Length, request_.Connections, ranges);
  for (int index : plan.Dropped) held[index]->Remove();
  for (const PlannedRange& range : plan.Ranges) {
    AddSegment(range.Bytes.First, range.Bytes.Last,
               range.Held >= 0 ? std::move(held[range.Held]) : nullptr);
  }
  return segments_.size() >= 2 && segments_[0]->InPlace;
}

Segment* SegmentedDownload::PendingSegment() {
  for (auto& segment : segments_) {
    if (!segment->Taken() && !segment->Whole()) return segment.get();
  }
  return nullptr;
}

Segment* SegmentedDownload::LastPendingSegment() {
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (!(*it)->Taken() && !(*it)->Whole()) return it->get();
  }
  return nullptr;
}

bool SegmentedDownload::AnyTaken() const {
  return std::any_of(segments_.begin(), segments_.end(),
                     [](const auto& segment) { return segment->Taken(); });
}

// The segment goes to a worker, with a side file for its bytes unless they
// go in place; false when the file cannot be made.
bool SegmentedDownload::Take(Segment& segment, int worker) {
  if (!segment.Side && !segment.InPlace) {
    segment.Side = SideFile::Create(file_.OutputName, segment.First, segment.Last, version_);
    if (!segment.Side) return false;
  }
  segment.Owner = worker;
  return true;
}

// The back half of the running segment with the most bytes left, as a
// segment of its own.
Segment* SegmentedDownload::TakeOverHalf() {
  Segment* largest = nullptr;
  for (auto& segment : segments_) {
    if (segment->Taken() && (largest == nullptr || segment->Left() > largest->Left())) {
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

void SegmentedDownload::Stop(Halt halt) {
  if (halt_ == Halt::kNone) halt_ = halt;
  // A wait on any connection, for its answer or its bytes, ends at once.
  for (auto& segment : segments_) {
    if (segment->SocketHandle >= 0) shutdown(segment->SocketHandle, SHUT_RDWR);
    if (segment->Connection != nullptr) segment->Connection->Shut();
  }
  changed_.notify_all();
}

// Bytes of a segment, from offset within it, into side, or into the output
// file when side is nullptr; false when the file refused some.
bool SegmentedDownload::Place(Segment& segment, int64_t offset, const char* data, int64_t count,
                              SideFile* side) {
  int64_t written = 0;
  if (side == nullptr) {
    while (written < count) {
      ssize_t put = pwrite(output_fd_, data + written, static_cast<size_t>(count - written),
                           segment.First + offset + written);
      if (put <= 0) break;
      written += put;
    }
  } else {
    written = side->WriteAt(offset, data, count);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  segment.Written += written;
  received_ += written;
  if (written < count) Stop(Halt::kWriteFailed);
  // The output file waits for these bytes.
  if (side != nullptr && segment.First <= prefix_) changed_.notify_all();
  return written == count;
}

void SegmentedDownload::Receive(Segment& segment, NetTcpSocket& socket, char* buffer) {
  for (;;) {
    int64_t wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted = std::min<int64_t>(kBlock, segment.Left());
      if (wanted <= 0 || halt_ != Halt::kNone) return;
    }
    int32_t got = 0;
    if (socket.Recv(buffer, static_cast<int32_t>(wanted), got) != 0 || got <= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (socket_failure_ == 0 && halt_ == Halt::kNone) socket_failure_ = socket.LastError;
      return;
    }
    int64_t keep;
    int64_t offset;
    SideFile* side;
    {
      // Another connection may have taken over the bytes past a new Last;
      // the bytes kept are claimed at once, so no later take-over reaches
      // into them.
      std::lock_guard<std::mutex> lock(mutex_);
      keep = std::min<int64_t>(got, segment.Left());
      offset = segment.Next - segment.First;
      segment.Next += std::max<int64_t>(keep, 0);
      side = segment.InPlace ? nullptr : segment.Side.get();
    }
    if (keep > 0 && !Place(segment, offset, buffer, keep, side)) return;
  }
}

// Whether the first connection is the only one that fetches: before the
// probe's answer proves the version, when it did not, and once every
// further worker has ended.
bool SegmentedDownload::FirstAlone() const {
  return probe_ != Probe::kProven || further_running_ == 0;
}

// The segment at offset, taken by the first connection to read on into,
// its bytes to go in place: one that nothing of has arrived yet, while the
// first connection is alone. The probe's own is taken from it while its
// answer has not come: a server that serves one connection at a time
// answers the probe only once the first connection is closed, and by then
// the first one has read everything else; a small file on a fast link may
// be read before the probe is answered too, and that is no loss. nullptr
// when the first connection stops here.
Segment* SegmentedDownload::ReadOnInto(int64_t offset) {
  Segment* next = SegmentAt(offset);
  if (halt_ != Halt::kNone || !FirstAlone() || next == nullptr || next->Next != next->First) {
    return nullptr;
  }
  if (next->Taken()) {
    if (next->Owner != kProbeWorker || probe_ != Probe::kAsking) return nullptr;
    probe_ = Probe::kOneConnection;
    if (next->Connection != nullptr) next->Connection->Shut();
    next->Connection = nullptr;
  }
  next->Owner = kFirstWorker;
  if (next->Side) {
    next->Side->Remove();
    appended_.push_back(std::move(next->Side));
  }
  next->InPlace = true;
  return next;
}

// The first connection's share: its segment and, while it is alone, the
// segments after it, which its answer carries too. It is closed as soon as
// the run stops reading it, so that a server that serves one connection at
// a time can serve the next. False when its end ends the worker too: a cut
// (its segment's rest goes back to the others), a stop.
bool SegmentedDownload::ReadFirst(NetTcpSocket& first, Segment* segment, char* buffer) {
  bool whole = true;
  while (segment != nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      segment->SocketHandle = first.Handle;
      if (halt_ != Halt::kNone) shutdown(first.Handle, SHUT_RDWR);
    }
    Receive(*segment, first, buffer);
    std::lock_guard<std::mutex> lock(mutex_);
    segment->SocketHandle = -1;
    whole = segment->Whole();
    Leave(*segment);
    segment = whole ? ReadOnInto(segment->Last + 1) : nullptr;
    if (segment == nullptr) NoteReceiving(-1);
  }
  first.Close();
  return whole;
}

// The next segment for a worker: one that no connection works on, else the
// back half of a large running one. While there is none but some segment
// is still being fetched, whose connection may fail and give it back, the
// worker waits with its connection closed, so that a server that serves
// one connection at a time can serve another. nullptr once every byte is
// in, or the download stops.
Segment* SegmentedDownload::NextFor(int worker, RangeConnection& connection) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (halt_ != Halt::kNone) return nullptr;
    Segment* segment = PendingSegment();
    if (segment == nullptr) segment = TakeOverHalf();
    if (segment != nullptr) {
      if (Take(*segment, worker)) return segment;
      Stop(Halt::kWriteFailed);
      return nullptr;
    }
    if (!AnyTaken()) return nullptr;
    connection.Close();
    changed_.wait(lock);
  }
}

// The answer for the segment on the worker's connection, which it opens
// when needed; false when there is none to read, and the worker ends.
bool SegmentedDownload::Fetch(Segment& segment, int worker, RangeConnection& connection) {
  int64_t first;
  int64_t last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = segment.Next;
    last = segment.Last;
    segment.Connection = &connection;
  }
  const RangeAnswer answer = connection.Fetch(route_, version_, first, last);
  const int code = answer.Code;
  std::lock_guard<std::mutex> lock(mutex_);
  // The first connection took the segment over: the answer is not read.
  if (segment.Owner != worker) {
    connection.Close();
    return false;
  }
  const bool probing = worker == kProbeWorker && probe_ == Probe::kAsking;
  if (code != 0 || halt_ != Halt::kNone) {
    Unanswered(segment, probing, code);
    return false;
  }
  if (answer.Opened) NoteOpened(first, last);
  if (probing) probe_ = Probe::kProven;
  NoteReceiving(1);
  changed_.notify_all();
  return true;
}

// A fetch that brought no answer to read: the connection is closed at
// once, whatever its answer was, and the segment goes back to the others.
// An answer of another version stops the download, unless it is the
// probe's: then the first connection fetches all alone.
void SegmentedDownload::Unanswered(Segment& segment, bool probing, int code) {
  segment.Connection->Close();
  segment.Connection = nullptr;
  Leave(segment);
  if (halt_ != Halt::kNone) return;
  if (code == RangeConnection::kNotProven && !probing) {
    Stop(Halt::kVersionRefused);
    return;
  }
  if (probing) probe_ = Probe::kOneConnection;
  if (code == RangeConnection::kNotProven) {
    lines_.push_back("One connection: a range request did not prove the same version");
    return;
  }
  // The server refused the connection, closed it, kept it waiting past the
  // time-out or said it was busy: a limit of the server, not of the file.
  if (refusal_failure_ == 0 && code != RangeConnection::kBusy) refusal_failure_ = code;
  refused_ = true;
  TellAllowed();
}

// The segment's bytes from the answer on the worker's connection; false
// when the connection ended before they were in (a cut, a stop): the rest
// of the segment goes back to the others, and the worker ends. Bytes of an
// answer left unread (a segment that another connection took half of) end
// that connection.
bool SegmentedDownload::ReceiveWhole(Segment& segment, RangeConnection& connection, char* buffer) {
  Receive(segment, connection.Socket(), buffer);
  std::lock_guard<std::mutex> lock(mutex_);
  segment.Connection = nullptr;
  NoteReceiving(-1);
  const bool whole = segment.Whole();
  if (!whole || segment.Last != connection.AskedLast()) connection.Close();
  Leave(segment);
  return whole;
}

// The worker is done with the segment: whole, or back for another to take.
void SegmentedDownload::Leave(Segment& segment) {
  segment.Owner = kNobody;
  changed_.notify_all();
}

// A further worker's first connection was answered or refused, or the
// worker ended without one.
void SegmentedDownload::Settle() {
  std::lock_guard<std::mutex> lock(mutex_);
  --unsettled_;
  TellAllowed();
}

void SegmentedDownload::NoteReceiving(int change) {
  receiving_ += change;
  most_receiving_ = std::max(most_receiving_, receiving_);
}

// Once a connection was refused, and the first connection of every further
// worker is answered or refused: how many connections the server allowed,
// one line, once.
void SegmentedDownload::TellAllowed() {
  if (!refused_ || unsettled_ > 0 || allowed_told_) return;
  allowed_told_ = true;
  lines_.push_back("The server allowed " + Estring::FromNumber(most_receiving_) +
                   (most_receiving_ == 1 ? " connection" : " connections"));
}

void SegmentedDownload::NoteOpened(int64_t first, int64_t last) {
  lines_.push_back("Connection " + Estring::FromNumber(++connections_opened_) + " open: bytes " +
                   Estring::FromNumber(first) + "-" + Estring::FromNumber(last));
}

void SegmentedDownload::CloseAppended() {
  std::vector<std::unique_ptr<SideFile>> appended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appended.swap(appended_);
  }
  appended.clear();
}

// One worker's share: the first connection's (first, whose answer is read,
// with its segment), the probe's (with the segment it asks for), or
// another's (no segment yet); then one segment after another on a
// connection of its own until none is left. A connection that the server
// refuses, or that ends before its segment does, ends its worker; the
// download goes on with the others.
void SegmentedDownload::Work(int worker, NetTcpSocket* first, Segment* segment) {
  BlockStopSignals();
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  RangeConnection connection(limits_);
  bool going_on = first == nullptr || ReadFirst(*first, segment, buffer.get());
  if (first != nullptr) segment = nullptr;
  bool settled = worker == kFirstWorker;
  while (going_on) {
    CloseAppended();
    if (segment == nullptr) segment = NextFor(worker, connection);
    if (segment == nullptr) break;
    const bool answered = Fetch(*segment, worker, connection);
    if (!settled) Settle();
    settled = true;
    going_on = answered && ReceiveWhole(*segment, connection, buffer.get());
    segment = nullptr;
  }
  if (!settled) Settle();
  connection.Close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    if (worker != kFirstWorker) --further_running_;
    changed_.notify_all();
  }
  CloseAppendedUntilDone();
}

// A connection with nothing left to receive goes on closing the side files
// that the output file took, until it has taken the last one.
void SegmentedDownload::CloseAppendedUntilDone() {
  for (;;) {
    CloseAppended();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!appended_.empty()) continue;
    if (appending_done_) return;
    changed_.wait(lock);
  }
}

// The segment that holds the byte at offset; nullptr when none does.
Segment* SegmentedDownload::SegmentAt(int64_t offset) {
  for (auto& segment : segments_) {
    if (segment->First <= offset && offset <= segment->Last) return segment.get();
  }
  return nullptr;
}

// The output file takes every byte that continues it: those the first
// segment writes in place, and those of the side file at its end as soon as
// they are there, not only once that segment is whole, so that the copies
// keep pace with the connections instead of waiting for the last one. A side
// file whose bytes are all in the output file is removed. False when no side
// byte was copied: bytes written in place need no copy to follow them.
bool SegmentedDownload::GrowOutput() {
  bool copied = false;
  for (;;) {
    Segment* next = nullptr;
    int64_t count = 0;
    int64_t at = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      next = SegmentAt(prefix_);
      if (next == nullptr) return copied;
      const int64_t end = next->First + next->Written;
      if (end <= prefix_) return copied;
      if (next->InPlace) {
        prefix_ = end;
        file_.HeldUpTo(prefix_);
        continue;
      }
      at = prefix_;
      count = end - prefix_;
    }
    if (!next->Side->CopyTo(output_fd_, at - next->First, count, at)) {
      std::lock_guard<std::mutex> lock(mutex_);
      Stop(Halt::kWriteFailed);
      return copied;
    }
    copied = true;
    std::lock_guard<std::mutex> lock(mutex_);
    prefix_ = at + count;
    file_.HeldUpTo(prefix_);
    // Once the output file holds all the segment has, with no write under
    // way, the rest of it goes straight into the output file: a whole
    // segment is done, and one still arriving needs no side file any more.
    if (prefix_ == next->First + next->Written && next->Next == prefix_) {
      next->Side->Remove();
      next->InPlace = true;
      appended_.push_back(std::move(next->Side));
      changed_.notify_all();
    }
  }
}

// After the run: a side file whose bytes are all in the output file, or
// that holds none, is no use to the next one.
void SegmentedDownload::LeaveSideFiles() {
  for (auto& segment : segments_) {
    if (segment->Side && (segment->Written == 0 || segment->First + segment->Written <= prefix_)) {
      segment->Side->Remove();
    }
  }
}

void SegmentedDownload::Abandon() {
  for (auto& segment : segments_) {
    if (segment->Side) segment->Side->Remove();
  }
}

// The first connection reads its segment at once; the probe asks for the
// last bytes, so that the first connection can read on into the others
// until the probe's answer proves the version. Only then do the other
// connections open.
void SegmentedDownload::StartWorkers(NetTcpSocket& first) {
  Segment* own = segments_[0].get();
  own->Owner = kFirstWorker;
  running_ = 1;
  NoteReceiving(1);
  threads_.emplace_back(&SegmentedDownload::Work, this, kFirstWorker, &first, own);
  Segment* probed = LastPendingSegment();
  if (probed == nullptr) return;  // every other segment is whole already
  if (!Take(*probed, kProbeWorker)) {
    Stop(Halt::kWriteFailed);
    return;
  }
  probe_ = Probe::kAsking;
  ++running_;
  ++further_running_;
  ++unsettled_;
  threads_.emplace_back(&SegmentedDownload::Work, this, kProbeWorker, nullptr, probed);
}

void SegmentedDownload::StartFurtherWorkers() {
  for (int worker = kProbeWorker + 1; worker < request_.Connections; ++worker) {
    ++running_;
    ++further_running_;
    ++unsettled_;
    threads_.emplace_back(&SegmentedDownload::Work, this, worker, nullptr, nullptr);
  }
}

void SegmentedDownload::Watch(ProgressDisplay& progress) {
  int64_t shown = 0;
  bool copied = false;
  bool further_started = false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const bool last_round = running_ == 0;
    // After a copy more side bytes may wait already.
    if (!last_round && !copied) changed_.wait_for(lock, kTick);
    if (request_.Stop.Requested() && halt_ == Halt::kNone) Stop(Halt::kStopped);
    if (!last_round && !further_started && probe_ == Probe::kProven) {
      StartFurtherWorkers();
      further_started = true;
    }
    std::vector<Estring> lines;
    lines.swap(lines_);
    const int64_t received = received_;
    lock.unlock();
    for (const Estring& line : lines) WriteLine(line);
    progress.ShowBetween(shown, received);
    shown = received;
    copied = GrowOutput();
    lock.lock();
    if (last_round) return;
  }
}

// Why the bytes stopped short: the first cut segment's code, else that of
// the first connection that the server refused.
int SegmentedDownload::Failure() const {
  return socket_failure_ != 0 ? socket_failure_ : refusal_failure_;
}

BodyEnd SegmentedDownload::End() const {
  if (halt_ == Halt::kWriteFailed) return BodyEnd::kWriteFailed;
  if (halt_ == Halt::kStopped) return BodyEnd::kStopped;
  if (prefix_ >= version_.Length) return BodyEnd::kComplete;
  const int failure = Failure();
  if (failure == kTimedOut) return BodyEnd::kTimedOut;
  if (failure == kConnectionReset) return BodyEnd::kReset;
  if (EndedCleanly(failure)) return BodyEnd::kClosedEarly;
  return BodyEnd::kSocketFailed;
}

SegmentedResult SegmentedDownload::Run(NetTcpSocket& first, const ResponseHead& answer) {
  ProgressDisplay progress(request_.Quiet, answer.AnnouncedSize, answer.StartTime,
                           StandardOutputBuffer());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StartWorkers(first);
  }
  Watch(progress);
  GrowOutput();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appending_done_ = true;
    changed_.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
  LeaveSideFiles();
  WriteLine("");
  SegmentedResult result;
  result.Body.End = End();
  result.Body.BytesWritten = prefix_ - start_;
  result.VersionRefused = halt_ == Halt::kVersionRefused;
  result.SocketFailure = Failure();
  return result;
}

// Why the answer cannot be fetched in segments; nullptr when it can.
const char* ReasonForOneConnection(const Route& route, const ResponseHead& answer,
                                   const FileOrigin& version, const OutputFile& file) {
  struct stat info;
  const int output_fd = file.Descriptor();
  if (output_fd < 0 || fstat(output_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return "the output is not a regular file";
  }
  // Segments are written and side files found by the file's name, and
  // standard output has none: the name in its messages may be another file's.
  if (!file.KeepsOrigin()) return "the output is standard output";
  if (NeedsTunnel(route)) return "the request goes through a tunnel";
  if (answer.Chunked || answer.HeadersCut || version.Length < 0) {
    return "the server announced no total length";
  }
  if (version.Validator().Length() == 0) return "the answer names no strong validator";
  return nullptr;
}

void WriteOneConnectionLine(const char* reason) { WriteLine(Estring("One connection: ") + reason); }

}  // namespace

std::optional<SegmentedResult> TransferInSegments(const SegmentedStart& from, OutputFile& file,
                                                  const SegmentedRequest& request) {
  const char* reason = ReasonForOneConnection(from.Urls, from.Answer, from.Version, file);
  if (reason != nullptr) {
    if (file.KeepsOrigin()) RemoveSideFiles(SideFile::FindAll(file.OutputName));
    WriteOneConnectionLine(reason);
    return std::nullopt;
  }
  std::vector<std::unique_ptr<SideFile>> sides = SideFile::FindAll(file.OutputName);
  std::vector<std::unique_ptr<SideFile>> fitting;
  for (auto& side : sides) {
    if (SameVersion(side->Origin(), from.Version)) {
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
  std::optional<SegmentedResult> result;
  {
    SegmentedDownload download(from, file, request, output_fd);
    if (!download.Plan(std::move(fitting))) {
      download.Abandon();
      WriteOneConnectionLine("the rest of the file is too small to split");
    } else {
      result = download.Run(from.First, from.Answer);
    }
  }
  close(output_fd);
  return result;
}
