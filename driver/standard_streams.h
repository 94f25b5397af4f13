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

#endif  // TUGLINE_DRIVER_STANDARD_STREAMS_H
