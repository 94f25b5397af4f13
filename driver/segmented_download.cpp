#include "driver/segmented_download.h"

#include <memory>
#include <vector>

#include "console/console.h"
#include "console/console_buffer.h"
#include "console/progress.h"
#include "driver/segment_plan.h"
#include "driver/segment_workers.h"
#include "file/segmented_output.h"
#include "file/side_file.h"
#include "http/segment_eligibility.h"
#include "net/round_trip.h"

namespace {

// Why the answer cannot be fetched in segments into file; nullptr when it
// can.
const char* ReasonForSegments(const SegmentedStart& from, const OutputFile& file) {
  const char* output_reason = OutputReasonForOneConnection(file);
  if (output_reason != nullptr) return output_reason;
  return ReasonForOneConnection(from.Urls, from.Answer, from.Version);
}

// A server this near, that answers this soon, costs little time per
// request: a piece of a slab's size waits for its answer at most a tenth of
// the time its bytes take up to 200 MiB/s a connection, and far less for a
// round trip alone. So the pieces are no larger than a slab, the
// connections work close behind each other, and the bytes ahead of the
// output file's end wait in slabs instead of side files. A farther server,
// or one that takes its time to answer, keeps the larger pieces, whose
// requests cost less time overall.
constexpr int64_t kNearRoundTripMicroseconds = 200;
constexpr int64_t kSoonAnswerMicroseconds = 500;

int64_t MostPerPiece(const SegmentedStart& from) {
  const int64_t round_trip = RoundTripMicroseconds(from.First.Handle);
  const int64_t wait = from.AnswerWaitMicroseconds;
  if (round_trip < 0 || round_trip > kNearRoundTripMicroseconds) return kMaxPiece;
  if (wait < 0 || wait > kSoonAnswerMicroseconds) return kMaxPiece;
  return SegmentedOutput::kAheadSlab;
}

// Each connection behind the one at the output file's end fills a part
// ahead of it, the probe's part at the very end waits for the whole run,
// and one more lets a connection start its next part before the last one
// it left is reached.
int AheadSlabs(int connections) { return connections + 2; }

void WriteOneConnectionLine(Console& console, const char* reason) {
  console.WriteLine(Estring("One connection: ") + reason);
}

// The calling thread's share while the workers work: the console, and the
// output file's growth, which keeps pace with the connections; after a copy
// more side bytes may wait already. It ends once every worker has ended.
void Watch(SegmentWorkers& workers, SegmentedOutput& output, ProgressDisplay& progress,
           Console& console) {
  int64_t shown = 0;
  bool copied = false;
  for (;;) {
    const WorkersRound round = workers.Await(copied);
    for (const Estring& line : round.Lines) console.WriteLine(line);
    progress.ShowBetween(shown, round.Received);
    shown = round.Received;
    const Growth growth = output.Grow();
    if (growth.Failed) workers.Stop(Halt::kWriteFailed);
    copied = growth.Copied;
    if (round.Last) return;
  }
}

// whole: the output file holds the resource to its end.
BodyEnd BodyEndOf(const WorkersEnd& end, bool whole) {
  if (end.Why == Halt::kWriteFailed) return BodyEnd::kWriteFailed;
  if (end.Why == Halt::kStopped) return BodyEnd::kStopped;
  if (whole) return BodyEnd::kComplete;
  return EndOfSocketCode(end.SocketFailure);
}

SegmentedResult Run(SegmentWorkers& workers, SegmentedOutput& output, const SegmentedStart& from,
                    const SegmentedRequest& request) {
  Console& console = *request.Sink;
  ProgressDisplay progress(request.Quiet, from.Answer.AnnouncedSize, from.Answer.StartTime,
                           console.Buffer());
  workers.Start(from.First);
  Watch(workers, output, progress, console);
  if (output.Grow().Failed) workers.Stop(Halt::kWriteFailed);
  output.EndGrowth();
  workers.Join();
  output.LeaveSideFiles();
  console.WriteLine("");
  const WorkersEnd end = workers.End();
  SegmentedResult result;
  result.Body.End = BodyEndOf(end, output.Size() >= from.Version.Length);
  result.Body.BytesWritten = output.Size() - output.Start();
  result.VersionRefused = end.Why == Halt::kVersionRefused;
  result.SocketFailure = end.SocketFailure;
  return result;
}

}  // namespace

std::optional<SegmentedResult> TransferInSegments(const SegmentedStart& from, OutputFile& file,
                                                  const SegmentedRequest& request,
                                                  std::vector<std::unique_ptr<SideFile>> held) {
  const char* reason = ReasonForSegments(from, file);
  if (reason != nullptr) {
    RemoveSideFiles(held);
    WriteOneConnectionLine(*request.Sink, reason);
    return std::nullopt;
  }
  std::vector<std::unique_ptr<SideFile>> fitting;
  for (auto& side : held) {
    if (SameVersion(side->Origin(), from.Version)) {
      fitting.push_back(std::move(side));
    } else {
      side->Remove();
    }
  }
  std::unique_ptr<SegmentedOutput> output =
      SegmentedOutput::Open(file, from.Version, AheadSlabs(request.Connections));
  if (!output) {
    WriteOneConnectionLine(*request.Sink, "the output file cannot be opened twice");
    return std::nullopt;
  }
  SegmentWorkers workers({from.Urls, from.Version, request.Opener, request.Connections,
                          request.Stop, request.Share, request.Routes, request.Redirected},
                         *output);
  if (!workers.Plan(std::move(fitting), MostPerPiece(from))) {
    output->Abandon();
    WriteOneConnectionLine(*request.Sink, "the rest of the file is too small to split");
    return std::nullopt;
  }
  return Run(workers, *output, from, request);
}
