// SegmentWorkers: the connections of a download in segments at work, each
// on a thread of its own, over a table of segments, the byte ranges of the
// rest of the resource (PlanSegments), whose bytes go to their parts of the
// output file (SegmentedOutput).
//
// The first worker reads the first connection, whose answer's head is read
// already; its first segment goes in place. Every further request is
// "Range: bytes=FIRST-LAST" with If-Range (RangeConnection). The first one,
// the probe, asks for the last segment while the first connection reads
// its own; until the probe's answer proves the version, the first
// connection reads on into the segments after its own, which its answer
// carries too, and only then do the other connections open. A probe whose
// answer does not prove the version leaves the whole body to the first
// connection. Any later answer that does not prove the same version
// (another validator, another total, a 200, a 206 for other bytes) stops
// every connection (kVersionRefused).
//
// A connection that the server refuses, closes, answers with a 503 or a
// 429, or keeps waiting past the time-out before it answers, gives its
// segment back, and so does one cut in the middle of its segment, with the
// segment's rest: the connections that work take them, and the download
// goes on with those, down to one. A worker that finds no segment left
// takes over the back half of the running one with the most bytes left,
// when that half is large enough. The first connection takes over the
// probe's segment when it gets there before the probe's answer (as with a
// server that serves one connection at a time). The download ends short
// only when no connection is left for the bytes still missing. A connection
// that the run stops reading (the first one once it is past its part, an
// answer left unread) is closed at once, so that a server with a limit can
// serve another.
//
// How a stop reaches every connection: the run's StopToken is asked only
// by the calling thread, once a round (Await, at least every 50 ms), and
// turns into the workers' halt (kStopped), as a refused write (kWriteFailed)
// and an answer of another version do. The halt shuts every connection at
// once: the first one by a shutdown of its socket's descriptor, each
// further one by RangeConnection::Shut, which also stops one that is still
// connecting before its TLS starts; and each worker looks at the halt
// before it opens, asks or receives again. Nothing else in the segments
// stops them (a stop signal also shuts the first connection down through
// the run's stop watch, driver/stop_signal.h).
//
// A signed link that expires (a presigned URL, a CDN token) is the target
// of a redirect that answers while its signature holds and then refuses
// with a 401, a 403 or a 410. With -L such a refusal of the target that a
// redirect led to makes the connection walk from the URL typed again
// (RangeConnection::Walk), after the line "The target of the redirect
// refused a range request (STATUS): following the redirects again"; the new
// target serves that connection and every later request of the others. A
// connection refused by a target that another one has given up already
// takes the newer target instead of walking; one walk at a time. A
// refusal right after a walk, or one from a target that no redirect led
// to, is an answer that does not prove the version, as any other.
//
// The workers block the stop signals; only the calling thread writes to
// the console, from the lines that Await hands it: one line per further
// connection when it opens, and, once the server refused a connection, one
// line saying how many it allowed. The object owns its threads, which Join
// ends; it cannot be copied.
#ifndef TUGLINE_DRIVER_SEGMENT_WORKERS_H
#define TUGLINE_DRIVER_SEGMENT_WORKERS_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "body/stop_token.h"
#include "driver/segment_plan.h"
#include "file/file_origin.h"
#include "file/segmented_output.h"
#include "file/side_file.h"
#include "http/connection_budget.h"
#include "http/range_connection.h"
#include "http/request.h"
#include "http/url_connection.h"
#include "http/walk_routes.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"

// Why a download in segments stops before its end.
enum class Halt { kNone, kStopped, kWriteFailed, kVersionRefused };

// What the workers work for: the route of every request, the version that
// every answer must prove, the opener of every further connection (the
// run's), how many connections at most, and the run's stop token.
struct WorkOrder {
  const Route& Urls;
  const FileOrigin& Version;
  ConnectionOpener Opener;
  int Connections = 2;
  StopToken Stop;
  // Where each connection past the first is taken from; nullptr: as many as
  // Connections asks.
  ConnectionShare* Share = nullptr;
  // With -L: the walk from the URL typed, made again when the target of a
  // redirect refuses a range; nullptr without -L.
  const WalkRoutes* Routes = nullptr;
  bool Redirected = false;  // a redirect led to the target of Urls
};

// What the calling thread takes from one round.
struct WorkersRound {
  std::vector<Estring> Lines;  // for the console, in order
  // The bytes in place so far, those that side files held already
  // included, for the progress line.
  int64_t Received = 0;
  bool Last = false;  // every worker had ended before the round: no more will come
};

// How the workers ended.
struct WorkersEnd {
  Halt Why = Halt::kNone;
  // The first socket failure of a connection cut in its segment, else of
  // one that the server refused.
  int SocketFailure = 0;
};

class SegmentWorkers {
 public:
  SegmentWorkers(const WorkOrder& order, SegmentedOutput& output);
  ~SegmentWorkers();
  SegmentWorkers(const SegmentWorkers&) = delete;
  SegmentWorkers& operator=(const SegmentWorkers&) = delete;

  // The segments from the output file's size on, of at most most_per_piece
  // bytes (PieceRule), keeping those of held, side files of an earlier run
  // of the version, that fit (PlanSegments); the others are removed. False
  // when the plan holds a single segment.
  bool Plan(std::vector<std::unique_ptr<SideFile>> held, int64_t most_per_piece);
  // Starts the first worker on first, whose answer's head is read, and the
  // probe.
  void Start(NetTcpSocket& first);
  // Waits for news, up to a tick, unless hurry or every worker has ended;
  // asks the stop token, and once the probe proved the version, starts the
  // other workers.
  WorkersRound Await(bool hurry);
  // Halts the workers (the first halt stays): see above.
  void Stop(Halt why);
  // Once every worker has ended (a round that was the last): waits for
  // their threads.
  void Join();
  WorkersEnd End() const;

 private:
  struct Segment;
  // What the probe's answer showed.
  enum class Probe {
    kNone,           // there was nothing to ask for
    kAsking,         // no answer yet
    kProven,         // the version: the other connections open
    kOneConnection,  // no proof, or the server took no second connection
  };

  // The target that requests go to now, and how many walks replaced it.
  struct CurrentRoute {
    std::shared_ptr<const Route> Urls;
    int Walks = 0;
    bool Redirected = false;
  };

  void AddSegment(int64_t first, int64_t last, int part, int64_t held);
  void StartFurtherWorkers();
  void Work(int worker, NetTcpSocket* first, Segment* segment);
  bool ReadFirst(NetTcpSocket& first, Segment* segment, char* buffer);
  bool FirstAlone() const;
  Segment* ReadOnInto(int64_t offset);
  Segment* NextFor(int worker, RangeConnection& connection);
  bool Fetch(Segment& segment, int worker, RangeConnection& connection);
  bool MayWalkAgain(const CurrentRoute& route, const RangeAnswer& answer) const;
  RangeAnswer FetchAfterWalk(const RangeAnswer& refusal, int refused_walks,
                             RangeConnection& connection, ByteRange bytes);
  void Unanswered(Segment& segment, bool probing, int code);
  bool ReceiveWhole(Segment& segment, RangeConnection& connection, char* buffer);
  void Leave(Segment& segment);
  void Settle();
  void NoteReceiving(int change);
  void TellAllowed();
  // One line for the console when a further connection opens.
  void NoteOpened(int64_t first, int64_t last);
  void Receive(Segment& segment, NetTcpSocket& socket, char* buffer);
  bool Place(Segment& segment, int64_t offset, const char* data, int64_t count);
  Segment* PendingSegment();
  Segment* LastPendingSegment();
  Segment* TakeOverHalf();
  bool Take(Segment& segment, int worker);
  bool AnyTaken() const;
  void StopUnderLock(Halt why);
  Segment* SegmentAt(int64_t offset);
  int Failure() const;

  const WalkRoutes* const routes_;
  const FileOrigin version_;
  const ConnectionOpener opener_;
  const int connections_;
  const StopToken stop_;
  ConnectionShare* const share_;
  SegmentedOutput& output_;

  // Held while a connection walks from the URL typed, before mutex_.
  std::mutex walk_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  CurrentRoute route_;
  std::vector<std::unique_ptr<Segment>> segments_;
  std::vector<Estring> lines_;        // for the console, written by the calling thread
  std::vector<std::thread> threads_;  // started by the calling thread
  int64_t received_ = 0;              // bytes received into place by this run
  Probe probe_ = Probe::kNone;
  bool further_started_ = false;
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

#endif  // TUGLINE_DRIVER_SEGMENT_WORKERS_H
