// What the run says about an answer once its body, if any, is in: the
// report of a refused request or of a refused resumption.
#ifndef TUGLINE_HTTP_RESPONSE_REPORT_H
#define TUGLINE_HTTP_RESPONSE_REPORT_H

#include "console/console.h"
#include "file/output_file.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "net/net_tcp_socket.h"

// "HTTP Error: ..." with the error body's lines (kHttpError), "Server does
// not support HTTP 1.1" and "Could not resume transfer" (kResumeRefused), in
// that order; after the last, "The file on the server has changed; use
// --update to download the new version, or remove <output_name>"
// (kServerFileChanged) when the answer shows that the resource is no longer
// the version the file came from (ShowsChangedOrigin), else
// for a 200 "The server answered 200 to a range request". A 416 or a 200
// that confirms the resumed file as the whole recorded version
// (ConfirmsCompleteFile) is "The file is already complete" instead
// (kAlreadyComplete), without the error body and the resumption lines.
// The lines go to the console. Returns the first of those outcomes,
// kComplete when none applies.
Outcome ReportResponse(Console& console, NetTcpSocket& server, const OutputFile& file,
                       const ResponseHead& head);

#endif  // TUGLINE_HTTP_RESPONSE_REPORT_H
