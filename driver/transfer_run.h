// The whole program: one run from the command line to the exit status.
//
// Exit status: 0 for a complete transfer, for a resumed file that a 416
// shows complete already, and after "--help" or "--version", which only
// write their text; 1 without a URL, after an unknown option or a refused
// rate, for "-o -" to a terminal, or when the run reached the connection
// attempt and the socket ended on an error other than the peer's close,
// bytes announced were missing, the file is still shorter than the
// resource, the response was reported as a failure, or the output file
// refused bytes, and when "-L" met more redirects than it follows; 2 when
// the socket could not be set up; 3 when the output file cannot be opened.
// All console text goes to standard output, except with "-o -": the body
// goes there (never to a terminal: that run ends with exit status 1 before
// any connection) and the console text to standard error. RunTugline makes
// the program's one console (console/console.h) for that and hands it to
// every step that writes.
//
// With "-L" each redirect followed is a hop of its own: its URLs parsed
// anew, a new connection (one socket), its "Getting" line, request echo and
// header lines; the output file, the Range of a resumption and the switches
// stay those of the run.
#ifndef TUGLINE_DRIVER_TRANSFER_RUN_H
#define TUGLINE_DRIVER_TRANSFER_RUN_H

// argv[0] is the program name; the arguments follow it.
int RunTugline(int argc, const char* const* argv);

#endif  // TUGLINE_DRIVER_TRANSFER_RUN_H
