// The socket codes that the program asks about by name, and the questions
// it asks of a code.
//
// Codes are those of NetTcpSocket (net_tcp_socket.h): Windows Sockets numbers
// (10000 + the Berkeley errno, 11001..11004 for failed name look-ups), -1 for
// the peer's close, 13001 for any TLS failure and 13002 for a port that no
// connection can reach. platform_error.cpp turns errno into these numbers
// and socket_error.cpp turns them into words; every other file names a code
// through this header.
#ifndef TUGLINE_NET_SOCKET_CODES_H
#define TUGLINE_NET_SOCKET_CODES_H

constexpr int kPeerClosed = -1;                    // the stream ended: the peer closed its side
constexpr int kInterrupted = 10004;                // a signal cut a wait or a call
constexpr int kBrokenPipe = 10032;                 // a send after the peer closed
constexpr int kNotASocket = 10038;                 // the object has no socket
constexpr int kNotSupported = 10045;               // the operation does not suit this socket
constexpr int kAddressFamilyNotSupported = 10047;  // the system has no such address family
constexpr int kAddressInUse = 10048;               // a listening port that is taken
constexpr int kNetworkDown = 10050;                // the local network is down
constexpr int kNetworkUnreachable = 10051;         // no route to the network
constexpr int kNetworkReset = 10052;               // the network dropped the connection
constexpr int kConnectionAborted = 10053;          // this side aborted the connection
constexpr int kConnectionReset = 10054;            // the peer reset the connection
constexpr int kNoBufferSpace = 10055;              // the system ran out of buffers
constexpr int kTimedOut = 10060;                   // a wait ran out before readiness
constexpr int kConnectionRefused = 10061;          // nothing listens at the address
constexpr int kHostDown = 10064;                   // the host does not answer
constexpr int kHostUnreachable = 10065;            // no route to the host
constexpr int kHostNotFound = 11001;               // the name look-up found no host
constexpr int kLookUpTryAgain = 11002;             // the resolver could not answer for now
constexpr int kLookUpFailed = 11003;               // the resolver refused or broke
constexpr int kHostWithoutAddress = 11004;         // the name exists but has no IPv4 address
constexpr int kTlsError = 13001;                   // a TLS failure; outside the numbers above
constexpr int kPortOutOfRange = 13002;             // a port outside 1..65535, never connected to

// Whether the code says that the peer closed the stream.
constexpr bool IsPeerClose(int code) { return code == kPeerClosed; }

// Whether a connection that ended with the code ended by itself: no error
// at all, or the peer's close.
constexpr bool EndedCleanly(int code) { return code == 0 || IsPeerClose(code); }

// Whether the code is the program's own end of a wait rather than a failure
// of the connection: a time-out or a signal.
constexpr bool IsWaitCut(int code) { return code == kTimedOut || code == kInterrupted; }

#endif  // TUGLINE_NET_SOCKET_CODES_H
