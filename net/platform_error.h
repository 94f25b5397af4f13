// The one place where POSIX error values become the program's socket codes.
//
// The program reports socket failures with the Windows Sockets numbers:
// 10000 + the Berkeley error number for socket errors (10001..10066) and
// 11001..11004 for failed name look-ups. These functions translate the
// values that errno and getaddrinfo give on a POSIX system into those codes.
#ifndef TUGLINE_NET_PLATFORM_ERROR_H
#define TUGLINE_NET_PLATFORM_ERROR_H

// Code of the errno value `error`. A value without a Windows Sockets
// counterpart becomes kUnmappedErrnoBase + error, outside every table, so its
// report reads "Socket Error N" and still names the errno.
int SocketErrorFromErrno(int error);
constexpr int kUnmappedErrnoBase = 20000;

// Code of a failed getaddrinfo: `lookup_error` is its result, `error` the
// errno saved right after it (consulted only for EAI_SYSTEM).
int SocketErrorFromLookup(int lookup_error, int error);

#endif  // TUGLINE_NET_PLATFORM_ERROR_H
