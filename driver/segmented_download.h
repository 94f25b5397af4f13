// A download in segments over several connections (--connections N): once
// the first answer's head is read, the rest of the resource is fetched in up
// to N byte ranges at once, each on a connection of its own and each proven
// to be of the version the first answer named, while the output file stays
// a valid prefix of the resource at every moment.
//
// The first segment goes into the output file in place, on the first
// connection; every other one into a side file beside it (file/side_file.h)
// that carries its own record, appended to the output file and removed as
// soon as the prefix reaches it whole. A cut run leaves the output file and
// its side files; the next run with --connections resumes both
// (AbsorbSideFiles, file/side_file.h, first, then the segments from their
// sizes).
//
// Every further request is "Range: bytes=FIRST-LAST" with If-Range. The
// first one, the probe, asks for the last segment while the first
// connection reads its own; until the probe's answer proves the version,
// the first connection reads on into the segments after its own, which its
// answer carries too, and only then do the other connections open. A probe
// whose answer does not prove the version leaves the whole body to the
// first connection. Any later answer that does not prove the same version
// (another validator, another total, a 200, a 206 for other bytes) stops
// every connection: what was proven stays, and the run reports "Could not
// resume transfer".
//
// A connection that the server refuses, closes, answers with a 503 or a
// 429, or keeps waiting past the time-out before it answers, gives its
// segment back, and so does one cut in the middle of its segment, with the
// segment's rest: the connections that work take them, and the download
// goes on with those, down to one. The first connection takes over the
// probe's segment when it gets there before the probe's answer (as with a
// server that serves one connection at a time). The download ends short
// only when no connection is left for the bytes still missing. A connection that the run stops
// reading (the first one once it is past its part, an answer left unread) is closed at once, so
// that a server with a limit can serve another.
//
// The further connections run on threads of their own, with stop signals
// blocked; only the calling thread writes to the console: the progress line
// of the whole file, one line per further connection when it opens, and,
// once the server refused a connection, one line saying how many it
// allowed.
#ifndef TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H
#define TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H

#include <optional>

#include "body/body_end.h"
#include "body/stop_token.h"
#include "console/console.h"
#include "file/file_origin.h"
#include "file/output_file.h"
#include "http/request.h"
#include "http/response_head.h"
#include "net/net_tcp_socket.h"

struct SegmentedRequest {
  int Connections = 2;
  bool Quiet = false;
  StopToken Stop;
  Console* Sink = nullptr;  // not owned; the run's console, which outlives the download
};

// What a download in segments starts from: the route of the request, the
// first connection with the answer whose head was read on it, and the
// version that answer names (what the file's record now says).
struct SegmentedStart {
  const Route& Urls;
  NetTcpSocket& First;
  const ResponseHead& Answer;
  const FileOrigin& Version;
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
std::optional<SegmentedResult> TransferInSegments(const SegmentedStart& from, OutputFile& file,
                                                  const SegmentedRequest& request);

#endif  // TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H
