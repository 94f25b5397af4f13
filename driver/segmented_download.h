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
// (AbsorbSideFiles first, then the segments from their sizes).
//
// Every further request is "Range: bytes=FIRST-LAST" with If-Range; an
// answer that does not prove the same version (another validator, another
// total, a 200, a 206 for other bytes) stops every connection: what was
// proven stays, and the run reports "Could not resume transfer".
//
// The further connections run on threads of their own, with stop signals
// blocked; only the calling thread writes to the console: the progress line
// of the whole file and one line per further connection when it opens.
#ifndef TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H
#define TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H

#include <optional>

#include "body/body_end.h"
#include "body/stop_token.h"
#include "file/file_origin.h"
#include "file/output_file.h"
#include "http/request.h"
#include "http/response_head.h"
#include "net/net_tcp_socket.h"

struct SegmentedRequest {
  int Connections = 2;
  bool Quiet = false;
  StopToken Stop;
};

struct SegmentedResult {
  BodyResult Body;              // BytesWritten: what the output file grew by
  bool VersionRefused = false;  // an answer did not prove the same version
  int SocketFailure = 0;        // the first socket failure of any connection
};

// Before the first request of a resumed download: the side files that
// continue the output file at its size, of its recorded version, are
// appended to it and removed, and file.ResumeSize grows by their bytes;
// side files of another version, or whose bytes the output file already
// holds, are removed (IsSpent). A fresh download removes every side file of
// its name. Standard output (a descriptor given, see OutputFile::KeepsOrigin)
// has no side files: none is looked for.
void AbsorbSideFiles(OutputFile& file);

// For the answer whose body is due in file (version: what the file's record
// now says): the segmented transfer of the body, or std::nullopt, after one
// line saying why, when the answer or the server does not allow one (no
// total, no strong validator, no ranges, too little left, an output that is
// not a regular file or is standard output, a tunnel); the caller then takes
// the body on the first connection alone, as without --connections.
std::optional<SegmentedResult> TransferInSegments(const Route& route, NetTcpSocket& first,
                                                  const ResponseHead& answer,
                                                  const FileOrigin& version, OutputFile& file,
                                                  const SegmentedRequest& request);

#endif  // TUGLINE_DRIVER_SEGMENTED_DOWNLOAD_H
