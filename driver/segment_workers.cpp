#include "driver/segment_workers.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "driver/segment_plan.h"
#include "http/redirect.h"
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

// The calling thread alone answers a stop signal.
void BlockStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

}  // namespace

// One byte range of the resource, the part of the output (SegmentedOutput)
// that its bytes go to. Guarded by the workers' mutex.
struct SegmentWorkers::Segment {
  int64_t First = 0;
  int64_t Last = 0;       // may move down when another connection takes over the back half
  int64_t Next = 0;       // the first byte not yet received into place
  int64_t Written = 0;    // bytes from First on that are in place
  int Part = 0;           // its part of the output, by number
  int Owner = kNobody;    // the worker on it; one whose connection fails gives it back
  int SocketHandle = -1;  // of the first connection while it receives here, for a stop
  // Of a further connection while it works here, for a stop, or for the
  // first connection to take the segment over before its answer came.
  RangeConnection* Connection = nullptr;

  bool Taken() const { return Owner != kNobody; }
  bool Whole() const { return First + Written == Last + 1; }
  int64_t Left() const { return Last + 1 - Next; }
};

SegmentWorkers::SegmentWorkers(const WorkOrder& order, SegmentedOutput& output)
    : routes_(order.Routes),
      version_(order.Version),
      opener_(order.Opener),
      connections_(order.Connections),
      stop_(order.Stop),
      share_(order.Share),
      output_(output),
      route_({std::make_shared<const Route>(order.Urls), 0, order.Redirected}) {}

SegmentWorkers::~SegmentWorkers() = default;

// held: the bytes of the part that its side file holds already.
void SegmentWorkers::AddSegment(int64_t first, int64_t last, int part, int64_t held) {
  auto segment = std::make_unique<Segment>();
  segment->First = first;
  segment->Last = last;
  segment->Written = held;
  segment->Next = first + held;
  segment->Part = part;
  // Bytes a side file held already count as the answer's, as the progress
  // line counts up to the size the first answer announced.
  received_ += segment->Written;
  segments_.push_back(std::move(segment));
}

bool SegmentWorkers::Plan(std::vector<std::unique_ptr<SideFile>> held, int64_t most_per_piece) {
  std::vector<ByteRange> ranges;
  for (const auto& side : held) ranges.push_back({side->First(), side->Last()});
  const int64_t start = output_.Start();
  const SegmentPlan plan =
      PlanSegments(start, version_.Length, {connections_, most_per_piece}, ranges);
  for (int index : plan.Dropped) held[index]->Remove();
  for (const PlannedRange& range : plan.Ranges) {
    std::unique_ptr<SideFile> side = range.Held >= 0 ? std::move(held[range.Held]) : nullptr;
    const int64_t bytes_held = side ? side->Held() : 0;
    const int part = output_.AddPart(range.Bytes.First, range.Bytes.Last, std::move(side));
    AddSegment(range.Bytes.First, range.Bytes.Last, part, bytes_held);
  }
  return segments_.size() >= 2 && segments_[0]->First == start;
}

SegmentWorkers::Segment* SegmentWorkers::PendingSegment() {
  for (auto& segment : segments_) {
    if (!segment->Taken() && !segment->Whole()) return segment.get();
  }
  return nullptr;
}

SegmentWorkers::Segment* SegmentWorkers::LastPendingSegment() {
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (!(*it)->Taken() && !(*it)->Whole()) return it->get();
  }
  return nullptr;
}

bool SegmentWorkers::AnyTaken() const {
  return std::any_of(segments_.begin(), segments_.end(),
                     [](const auto& segment) { return segment->Taken(); });
}

// The segment goes to a worker, with a side file for its bytes unless they
// go in place; false when the file cannot be made.
bool SegmentWorkers::Take(Segment& segment, int worker) {
  if (!output_.Prepare(segment.Part)) return false;
  segment.Owner = worker;
  return true;
}

// The back half of the running segment with the most bytes left, as a
// segment of its own.
SegmentWorkers::Segment* SegmentWorkers::TakeOverHalf() {
  Segment* largest = nullptr;
  for (auto& segment : segments_) {
    if (segment->Taken() && (largest == nullptr || segment->Left() > largest->Left())) {
      largest = segment.get();
    }
  }
  if (largest == nullptr || largest->Left() < 2 * kMinTakeover) return nullptr;
  const int64_t middle = largest->Next + largest->Left() / 2;
  const int part = output_.Split(largest->Part, middle);
  if (part < 0) return nullptr;
  const int64_t last = largest->Last;
  largest->Last = middle - 1;
  AddSegment(middle, last, part, 0);
  return segments_.back().get();
}

void SegmentWorkers::Stop(Halt why) {
  std::lock_guard<std::mutex> lock(mutex_);
  StopUnderLock(why);
}

void SegmentWorkers::StopUnderLock(Halt why) {
  if (halt_ == Halt::kNone) halt_ = why;
  // A wait on any connection, for its answer or its bytes, ends at once.
  for (auto& segment : segments_) {
    if (segment->SocketHandle >= 0) shutdown(segment->SocketHandle, SHUT_RDWR);
    if (segment->Connection != nullptr) segment->Connection->Shut();
  }
  changed_.notify_all();
}

// Bytes of a segment, from offset within it, into its part of the output;
// false when the file refused some.
// The worker grows the output file itself when no other thread does: the
// calling thread alone could not keep pace with every connection's bytes
// that wait for the file's end to reach them.
bool SegmentWorkers::Place(Segment& segment, int64_t offset, const char* data, int64_t count) {
  const Placed placed = output_.Place(segment.Part, offset, data, count);
  const bool grew = !output_.GrowUnlessGrowing().Failed;
  std::lock_guard<std::mutex> lock(mutex_);
  segment.Written += placed.Count;
  received_ += placed.Count;
  if (placed.Count < count || !grew) StopUnderLock(Halt::kWriteFailed);
  // The output file waits for these bytes.
  if (placed.Awaited) changed_.notify_all();
  return placed.Count == count && grew;
}

void SegmentWorkers::Receive(Segment& segment, NetTcpSocket& socket, char* buffer) {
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
    {
      // Another connection may have taken over the bytes past a new Last;
      // the bytes kept are claimed at once, so no later take-over reaches
      // into them.
      std::lock_guard<std::mutex> lock(mutex_);
      keep = std::min<int64_t>(got, segment.Left());
      offset = segment.Next - segment.First;
      segment.Next += std::max<int64_t>(keep, 0);
    }
    if (keep > 0 && !Place(segment, offset, buffer, keep)) return;
  }
}

// Whether the first connection is the only one that fetches: before the
// probe's answer proves the version, when it did not, and once every
// further worker has ended.
bool SegmentWorkers::FirstAlone() const {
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
SegmentWorkers::Segment* SegmentWorkers::ReadOnInto(int64_t offset) {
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
  output_.PutInPlace(next->Part);
  return next;
}

// The first connection's share: its segment and, while it is alone, the
// segments after it, which its answer carries too. It is closed as soon as
// the run stops reading it, so that a server that serves one connection at
// a time can serve the next. False when its end ends the worker too: a cut
// (its segment's rest goes back to the others), a stop.
bool SegmentWorkers::ReadFirst(NetTcpSocket& first, Segment* segment, char* buffer) {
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
SegmentWorkers::Segment* SegmentWorkers::NextFor(int worker, RangeConnection& connection) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (halt_ != Halt::kNone) return nullptr;
    Segment* segment = PendingSegment();
    if (segment == nullptr) segment = TakeOverHalf();
    if (segment != nullptr) {
      if (Take(*segment, worker)) return segment;
      StopUnderLock(Halt::kWriteFailed);
      return nullptr;
    }
    if (!AnyTaken()) return nullptr;
    connection.Close();
    changed_.wait(lock);
  }
}

// The answer for the segment on the worker's connection, which it opens
// when needed; false when there is none to read, and the worker ends.
bool SegmentWorkers::Fetch(Segment& segment, int worker, RangeConnection& connection) {
  int64_t first;
  int64_t last;
  CurrentRoute route;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = segment.Next;
    last = segment.Last;
    segment.Connection = &connection;
    route = route_;
  }
  RangeAnswer answer = connection.Fetch(*route.Urls, version_, first, last);
  if (MayWalkAgain(route, answer)) {
    answer = FetchAfterWalk(answer, route.Walks, connection, {first, last});
  }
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

// A refusal by the target of a redirect, with -L, and the download goes on.
bool SegmentWorkers::MayWalkAgain(const CurrentRoute& route, const RangeAnswer& answer) const {
  if (routes_ == nullptr || !route.Redirected || answer.Code != RangeConnection::kNotProven ||
      !RefusesExpiredLink(answer.Status)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return halt_ == Halt::kNone;
}

// The answer for bytes once the target that refused_walks walks had led to
// refused the connection: from a newer target when another connection
// walked meanwhile, else from the end of a walk of its own. The target it
// reaches serves every later request.
RangeAnswer SegmentWorkers::FetchAfterWalk(const RangeAnswer& refusal, int refused_walks,
                                           RangeConnection& connection, ByteRange bytes) {
  // The refusal's page is not read.
  connection.Close();
  std::lock_guard<std::mutex> walking(walk_mutex_);
  std::shared_ptr<const Route> newer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Another connection's refusal may have stopped the download meanwhile.
    if (halt_ != Halt::kNone) return refusal;
    if (route_.Walks != refused_walks) {
      newer = route_.Urls;
    } else {
      lines_.push_back("The target of the redirect refused a range request (" + refusal.Status +
                       "): following the redirects again");
    }
  }
  if (newer) return connection.Fetch(*newer, version_, bytes.First, bytes.Last);
  RangeWalk walk = connection.Walk(*routes_, version_, bytes.First, bytes.Last);
  std::lock_guard<std::mutex> lock(mutex_);
  if (walk.Reached) {
    route_ = {std::make_shared<const Route>(*walk.Reached), route_.Walks + 1, walk.Redirected};
  }
  return walk.Answer;
}

// A fetch that brought no answer to read: the connection is closed at
// once, whatever its answer was, and the segment goes back to the others.
// An answer of another version stops the download, unless it is the
// probe's: then the first connection fetches all alone.
void SegmentWorkers::Unanswered(Segment& segment, bool probing, int code) {
  segment.Connection->Close();
  segment.Connection = nullptr;
  Leave(segment);
  if (halt_ != Halt::kNone) return;
  if (code == RangeConnection::kNotProven && !probing) {
    StopUnderLock(Halt::kVersionRefused);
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
bool SegmentWorkers::ReceiveWhole(Segment& segment, RangeConnection& connection, char* buffer) {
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
void SegmentWorkers::Leave(Segment& segment) {
  segment.Owner = kNobody;
  changed_.notify_all();
}

// A further worker's first connection was answered or refused, or the
// worker ended without one.
void SegmentWorkers::Settle() {
  std::lock_guard<std::mutex> lock(mutex_);
  --unsettled_;
  TellAllowed();
}

void SegmentWorkers::NoteReceiving(int change) {
  receiving_ += change;
  most_receiving_ = std::max(most_receiving_, receiving_);
}

// Once a connection was refused, and the first connection of every further
// worker is answered or refused: how many connections the server allowed,
// one line, once.
void SegmentWorkers::TellAllowed() {
  if (!refused_ || unsettled_ > 0 || allowed_told_) return;
  allowed_told_ = true;
  lines_.push_back("The server allowed " + Estring::FromNumber(most_receiving_) +
                   (most_receiving_ == 1 ? " connection" : " connections"));
}

void SegmentWorkers::NoteOpened(int64_t first, int64_t last) {
  lines_.push_back("Connection " + Estring::FromNumber(++connections_opened_) + " open: bytes " +
                   Estring::FromNumber(first) + "-" + Estring::FromNumber(last));
}

// One worker's share: the first connection's (first, whose answer is read,
// with its segment), the probe's (with the segment it asks for), or
// another's (no segment yet); then one segment after another on a
// connection of its own until none is left. A connection that the server
// refuses, or that ends before its segment does, ends its worker; the
// download goes on with the others.
void SegmentWorkers::Work(int worker, NetTcpSocket* first, Segment* segment) {
  BlockStopSignals();
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  RangeConnection connection(opener_);
  bool going_on = first == nullptr || ReadFirst(*first, segment, buffer.get());
  if (first != nullptr) segment = nullptr;
  bool settled = worker == kFirstWorker;
  while (going_on) {
    output_.CloseAppended();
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
  if (worker != kFirstWorker && share_ != nullptr) share_->Give();
  // A connection with nothing left to receive goes on closing the side files
  // that the output file took, until it has taken the last one.
  output_.CloseAppendedUntilGrown();
}

// The segment that holds the byte at offset; nullptr when none does.
SegmentWorkers::Segment* SegmentWorkers::SegmentAt(int64_t offset) {
  for (auto& segment : segments_) {
    if (segment->First <= offset && offset <= segment->Last) return segment.get();
  }
  return nullptr;
}

// The first connection reads its segment at once; the probe asks for the
// last bytes, so that the first connection can read on into the others
// until the probe's answer proves the version. Only then do the other
// connections open.
void SegmentWorkers::Start(NetTcpSocket& first) {
  std::lock_guard<std::mutex> lock(mutex_);
  Segment* own = segments_[0].get();
  own->Owner = kFirstWorker;
  running_ = 1;
  NoteReceiving(1);
  threads_.emplace_back(&SegmentWorkers::Work, this, kFirstWorker, &first, own);
  Segment* probed = LastPendingSegment();
  if (probed == nullptr) return;  // every other segment is whole already
  // Without a connection to spare, the first connection reads on alone.
  if (share_ != nullptr && !share_->Take()) return;
  if (!Take(*probed, kProbeWorker)) {
    if (share_ != nullptr) share_->Give();
    StopUnderLock(Halt::kWriteFailed);
    return;
  }
  probe_ = Probe::kAsking;
  ++running_;
  ++further_running_;
  ++unsettled_;
  threads_.emplace_back(&SegmentWorkers::Work, this, kProbeWorker, nullptr, probed);
}

void SegmentWorkers::StartFurtherWorkers() {
  for (int worker = kProbeWorker + 1; worker < connections_; ++worker) {
    if (share_ != nullptr && !share_->Take()) return;
    ++running_;
    ++further_running_;
    ++unsettled_;
    threads_.emplace_back(&SegmentWorkers::Work, this, worker, nullptr, nullptr);
  }
}

WorkersRound SegmentWorkers::Await(bool hurry) {
  WorkersRound round;
  std::unique_lock<std::mutex> lock(mutex_);
  round.Last = running_ == 0;
  if (!round.Last && !hurry) changed_.wait_for(lock, kTick);
  if (stop_.Requested() && halt_ == Halt::kNone) StopUnderLock(Halt::kStopped);
  if (!round.Last && !further_started_ && probe_ == Probe::kProven) {
    StartFurtherWorkers();
    further_started_ = true;
  }
  round.Lines.swap(lines_);
  round.Received = received_;
  return round;
}

void SegmentWorkers::Join() {
  for (std::thread& thread : threads_) thread.join();
}

// Why the bytes stopped short: the first cut segment's code, else that of
// the first connection that the server refused.
int SegmentWorkers::Failure() const {
  return socket_failure_ != 0 ? socket_failure_ : refusal_failure_;
}

WorkersEnd SegmentWorkers::End() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {halt_, Failure()};
}
