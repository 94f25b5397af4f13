// Guarding the standard descriptors of the process.
//
// A program started with standard input, output or error closed would hand
// those numbers to the first descriptors it opens: the socket would become
// descriptor 0 and the output file descriptor 1, so console text would land
// in the downloaded file. OpenClosedStandardDescriptors() opens /dev/null on
// each of 0, 1 and 2 that is closed, so a closed console loses only the
// console text. Call it before anything else opens a descriptor.
#ifndef TUGLINE_DRIVER_STANDARD_STREAMS_H
#define TUGLINE_DRIVER_STANDARD_STREAMS_H

// False when a closed one could not be opened on /dev/null.
bool OpenClosedStandardDescriptors();

// For "-o -": the body takes standard output and every console line goes to
// standard error. The console writes to descriptor 1 (its stream and its
// buffer alike), so descriptor 1 becomes a copy of standard error and what
// was standard output moves to a new descriptor (close-on-exec), which is
// returned; -1 when the system gave none, and then nothing changed. Call it
// before the first console line, so that the console's stream and its
// terminal checks see the descriptor it writes to.
int MoveConsoleToStandardError();

#endif  // TUGLINE_DRIVER_STANDARD_STREAMS_H
