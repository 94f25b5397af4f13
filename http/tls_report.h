// What a failed TLS session writes for the run: the "Error: TLS: " line with
// its reason, for the target's connection and for a proxy's tunnel alike.
// Each writes to the console it is given and returns the outcome it found
// (kComplete when it wrote nothing), for the run to record.
#ifndef TUGLINE_HTTP_TLS_REPORT_H
#define TUGLINE_HTTP_TLS_REPORT_H

#include "console/console.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "net/net_tcp_socket.h"

// After a connection or a tunnel failed with the code: a TLS failure
// writes "Error: TLS: " and its reason, kTlsFailed; a stop that cut the
// handshake, or any other code, writes nothing here.
Outcome ReportTlsFailure(Console& console, const NetTcpSocket& socket, int code, bool stopped);

// After the handshake: when the TLS stream failed (a broken record, an
// alert, a reset or another failed send or receive; not a time-out or a
// signal), writes "Error: TLS: " and the reason, kTlsFailed.
Outcome ReportTlsStreamFailure(Console& console, const NetTcpSocket& socket);
// The reason ReportTlsStreamFailure would write; empty when the stream did
// not fail.
Estring TlsStreamFailureReason(const NetTcpSocket& socket);

// For a header block that the stream cut: a failed stream as above; or,
// when not even a status line came, a stream that ended without the
// server's close_notify, which writes "Error: TLS: " and that it was cut,
// kHeadersCut (a cut may pass). An answer that a close_notify ended is left
// to the report of the answer: kComplete.
Outcome ReportCutTlsHead(Console& console, const NetTcpSocket& socket, const ResponseHead& head);

#endif  // TUGLINE_HTTP_TLS_REPORT_H
