// A download in segments over several connections (--connections N): once
// the first answer's head is read, the rest of the resource is fetched in up
// to N byte ranges at once, each on a connection of its own and each proven
// to be of the version the first answer named, while the output file stays
// a valid prefix of the resource at every moment.
//
// The first segment goes into the output file in place, on the first
// connection; every other one into a slab of memory, or, when none is free,
// into a side file beside it (file/side_file.h) that carries its own record,
// appended to the output file and removed as soon as the prefix reaches it
// (file/segmented_output.h). A server whose round trip is short and that
// answers at once gets pieces no larger than a slab, so that the
// connections work close behind each other and few bytes wait ahead of the
// output file's end. A cut run leaves
// the output file and its side files (a slab's bytes among them, unless the
// run was killed); the next run with
// --connections resumes both (AbsorbSideFiles, file/side_file.h, first,
// then the segments from their sizes).
//
// The connections, the probe that proves the version before the others
// open, what becomes of a connection that the server refuses or cuts, and
// how a stop reaches every connection, are the workers' (segment_workers.h).
// This file wires the pieces: whether the answer (http/segment_eligibility.h)
// and the output allow segments, the side files that fit the version, the
// plan and the workers, and the share of the calling thread, the only one
// that writes to the console: the progress line of the whole file, the
// workers' lines, and the output file's growth, at which the workers take
// turns as well. Any answer that does not prove the same version
// stops every connection: what was proven stays, and the run reports "Could not resume transfer".
#ifndef TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H
#define TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H

#include <memory>
#include <optional>
#include <vector>

#include "body/body_end.h"
#include "body/stop_token.h"
#include "console/console.h"
#include "file/file_origin.h"
#include "file/output_file.h"
#include "file/side_file.h"
#include "http/connection_budget.h"
#include "http/request.h"
#include "http/response_head.h"
#include "http/url_connection.h"
#include "http/walk_routes.h"
#include "net/net_tcp_socket.h"

struct SegmentedRequest {
  int Connections = 2;
  bool Quiet = false;
  StopToken Stop;
  Console* Sink = nullptr;  // not owned; the run's console, which outlives the download
  // The run's: the further connections keep its time limits, and never
  // echo.
  ConnectionOpener Opener;
  ConnectionShare* Share = nullptr;  // not owned; see WorkOrder
  // Not owned; the run's, with -L, else nullptr; see WorkOrder.
  const WalkRoutes* Routes = nullptr;
  bool Redirected = false;  // a redirect led to the target of the request
};

// What a download in segments starts from: the route of the request, the
// first connection with the answer whose head was read on it, the version
// that answer names (what the file's record now says), and how long that
// head took to come after the request (-1: unknown).
struct SegmentedStart {
  const Route& Urls;
  NetTcpSocket& First;
  const ResponseHead& Answer;
  const FileOrigin& Version;
  int64_t AnswerWaitMicroseconds = -1;
};

struct SegmentedResult {
  BodyResult Body;              // BytesWritten: what the output file grew by
  bool VersionRefused = false;  // an answer did not prove the same version
  // The first socket failure of a connection cut in its segment, else of
  // one that the server refused.
  int SocketFailure = 0;
};

// For the answer whose body is due in file (version: what the file's record
// now says): the segmented transfer of the body, which closes first once it
// stops reading it, or std::nullopt, after one line saying why, when the
// answer does not allow one (no total, no strong validator, too little
// left, an output that is not a regular file or is standard output, a
// tunnel); the caller then takes the body on the first connection alone, as
// without --connections. A server without ranges is found out only by the
// probe, and then the first connection takes the body within the transfer.
// held: the side files that the take-up before the request kept
// (AbsorbSideFiles); those of another version than the answer's are removed.
std::optional<SegmentedResult> TransferInSegments(const SegmentedStart& from, OutputFile& file,
                                                  const SegmentedRequest& request,
                                                  std::vector<std::unique_ptr<SideFile>> held);

#endif  // TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H
