// What a failed TLS session writes and records for the run: the
// "Error: TLS: " line with its reason, and kTlsFailed, for the target's
// connection and for a proxy's tunnel alike.
#ifndef TUGLINE_HTTP_TLS_REPORT_H
#define TUGLINE_HTTP_TLS_REPORT_H

#include "http/response_head.h"
#include "http/run_outcome.h"
#include "net/net_tcp_socket.h"

// After a connection or a tunnel failed with the code: a TLS failure
// writes "Error: TLS: " and its reason and records kTlsFailed; a stop that
// cut the handshake, or any other code, writes nothing here.
void ReportTlsFailure(const NetTcpSocket& socket, int code, bool stopped, RunOutcome& outcome);

// After the handshake: when the TLS stream failed (a broken record, an
// alert, a reset or another failed send or receive; not a time-out or a
// signal), writes "Error: TLS: " and the reason, records kTlsFailed and
// returns true.
bool ReportTlsStreamFailure(const NetTcpSocket& socket, RunOutcome& outcome);

// For a header block that the stream cut: a failed stream as above; or,
// when not even a status line came, a stream that ended without the
// server's close_notify, which writes "Error: TLS: " and that it was cut
// and records kHeadersCut (a cut may pass). True when either was reported;
// an answer that a close_notify ended is left to the report of the answer.
bool ReportCutTlsHead(const NetTcpSocket& socket, const ResponseHead& head, RunOutcome& outcome);

#endif  // TUGLINE_HTTP_TLS_REPORT_H
