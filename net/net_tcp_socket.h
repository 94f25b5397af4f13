// NetTcpSocket: the program's TCP endpoint over IPv4 and IPv6, on POSIX
// sockets.
//
// It resolves a host text (dotted quad, IPv6 address or name), connects to
// the first of its addresses that answers (net/connect_race.h), sends whole
// blocks, receives with a time-out, and reads the incoming stream by byte or
// by line through a 1024-byte receive buffer. It also has a small server side
// (Listen, LocalPort) used by the tests.
//
// Errors: every operation that can fail returns an int code, 0 for success,
// and keeps the same code in LastError. Codes are Windows Sockets numbers:
// 10001..10066 (10000 + the Berkeley errno), 10060 for a time-out, 11001..11004
// for failed name look-ups, 10038 for an object without a socket, 13002
// (kPortOutOfRange) for a port outside 1..65535; -1 means the peer closed
// the connection. Operations whose result is a byte, a length or an object
// return -1, 0 or nullptr and leave the reason in LastError. Successful
// sends and receives do not clear LastError.
//
// Ownership: the object owns its descriptor and closes it in its destructor
// (after a shutdown of both directions); it cannot be copied. Handle is
// written only by the object; a HandleListener (SetHandleListener) is told
// each change. Send and Recv
// are virtual so that tests and fuzzers can stand in for the network. Once
// TLS is started (StartTls), the descriptor carries the encrypted stream,
// and HandleCarriesPlainStream() says so.
//
// Signals: a wait, connect, accept, send or receive that a signal interrupts
// is not retried; it fails with 10004. The program catches only SIGINT and SIGTERM, and
// those are meant to stop the transfer. Sends never raise SIGPIPE: a send on
// a connection the peer closed fails with 10032 or 10054.
//
// Waiting: before each send and each receive the socket is polled for up to
// Timeout seconds (every wait gets the full limit); no readiness in time
// gives 10060. While a deadline is set (StartDeadline), no wait lasts past
// it: a step made of many waits (a handshake, a header block) then ends
// with 10060 once its whole time is spent, however slowly the peer drips
// its bytes. The connect waits up to ConnectTimeout seconds in all (10060
// after that), or as long as the system takes when it is 0; the name
// look-ups always wait as long as the system takes. On an object without a
// socket, Send and Recv (with
// nothing buffered) fail at once with 10038.
//
// TLS: StartTls runs a TLS handshake on the connected socket (see
// net/tls_session.h for what is verified). From then on Send and Recv carry
// their bytes through TLS with every rule above: the same codes, the same
// waits (the socket is non-blocking then, and a TLS call waits as often as
// the protocol needs, each time up to Timeout seconds), -1 when the stream
// ends, with or without a close_notify (TlsStreamCut() tells). A second
// StartTls runs TLS inside the first session (through an https proxy).
// Every TLS failure, of the handshake, of the verification or of a record
// later, is 13001 (kTlsError), with the reason in plain words in
// TlsErrorText(). The destructor sends a close_notify first when it can do
// so without waiting.
#ifndef TUGLINE_NET_NET_TCP_SOCKET_H
#define TUGLINE_NET_NET_TCP_SOCKET_H

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "net/connect_race.h"
#include "net/handle_listener.h"
#include "net/socket_codes.h"
#include "net/tls_session.h"
#include "text/estring.h"

// Starts the socket layer once per process; 0 when it runs. POSIX sockets
// need no start-up, so this always returns 0 here.
int StartWinsock();

// Whether a connection can reach the port. TCP has ports 1 to 65535: a
// number outside them would wrap onto another port in the 16 bits of an
// address, and port 0 names no listener.
constexpr bool IsConnectablePort(int32_t port) { return port >= 1 && port <= 65535; }

class NetTcpSocket {
 public:
  // Handle value of an object that has no socket.
  static constexpr int kNoSocket = -1;
  // Constructor argument: create a new socket now.
  static constexpr int kCreateSocket = -2;
  static constexpr int kBufferSize = 1024;
  static constexpr int32_t kDefaultTimeout = 180;
  // Timeout values that are not a number of seconds to wait.
  static constexpr int32_t kBlockWithoutLimit = 0;  // no readiness wait: the call blocks
  static constexpr int32_t kDoNotWait = -1;         // any negative value: take what is there
  // ReadLine's result when the stream ended or failed before a line's first
  // byte, and for a line longer than the caller's limit.
  static constexpr int kNoLine = -1;
  static constexpr int kLineTooLong = -2;
  // The longest line ReadLine can report: its result is an int.
  static constexpr uint32_t kMaxLineLength = INT32_MAX;
  // RecvIntoPipe's answer when the bytes cannot be spliced (10045, the
  // code of an operation the socket does not support).
  static constexpr int kSpliceRefused = kNotSupported;

  // kCreateSocket creates a new TCP socket, kNoSocket (or any other negative
  // value) makes an object without one (Connect creates it later), any
  // descriptor 0 or above is adopted. The outcome is in LastError.
  explicit NetTcpSocket(int handle);
  virtual ~NetTcpSocket();
  NetTcpSocket(const NetTcpSocket&) = delete;
  NetTcpSocket& operator=(const NetTcpSocket&) = delete;

  // A text of only digits and '.' is a dotted quad and is not looked up: up
  // to four parts, each its leading digits modulo 256 (0 for none); the scan
  // stops after an empty part, and bytes without a part keep their values.
  // Anything else is an IPv4 name look-up (11001..11004 on failure). Writes
  // into destination; sets LastError to the result.
  int Resolve(Estring host, uint8_t destination[4]);
  // Records Host and Port. A port that is no IsConnectablePort fails at
  // once with kPortOutOfRange, before any look-up, and closes the socket as
  // any failed connect does. Otherwise resolves host: a dotted quad as
  // Resolve reads it, an IPv6 address (without brackets) as it is, a name
  // into all its IPv6 and IPv4 addresses in the resolver's order. Then
  // connects to the first address that answers, staggering the attempts
  // (net/connect_race.h), within ConnectTimeout seconds for the whole
  // connect. The first attempt uses the object's socket (created, or
  // replaced by one of the first address's family, when needed; bound to
  // LocalAddress for IPv4); the winner becomes Handle. The peer's address
  // lands in Address (IPv4) or Ipv6Address, PeerIsIpv6 telling which. A
  // failed look-up leaves the socket as it was; any later failure closes it
  // (Handle becomes kNoSocket) so the next Connect starts afresh, with the
  // code of the attempt that failed last, or 10060 when ConnectTimeout ran
  // out.
  int Connect(Estring host, int32_t port);

  // Sends all length bytes, waiting only when the socket's buffer takes no
  // more; a length of 0 or less returns 0 without touching the socket.
  virtual int Send(const char* data, int32_t length);
  // Hands out buffered bytes first without touching the socket; otherwise one
  // wait and one receive of at most maximum bytes. -1: the peer closed. A
  // maximum of 0 or less returns 0 with nothing received.
  virtual int Recv(char* destination, int32_t maximum, int32_t& received);

  // Whether the bytes Recv hands out are exactly those on the descriptor,
  // so that they may be moved from it without passing through Recv: true
  // whenever there is a socket without TLS, or with a TLS session on it
  // (not in a tunnel) that the kernel decrypts (TlsSession::KernelDecrypts).
  // A subclass whose Recv does anything else (serves bytes of its own) must
  // answer false.
  virtual bool HandleCarriesPlainStream() const;
  // Moves at most maximum bytes of the stream into a pipe with splice(2),
  // without a copy through user space: Recv's wait, results and LastError,
  // with pipe_write_end, which must have room for maximum bytes, in place of
  // a destination. kSpliceRefused, with nothing moved and LastError
  // unchanged, when bytes are buffered, the descriptor does not carry the
  // plain stream, or the system refuses to splice it (EINVAL, ENOSYS,
  // EOPNOTSUPP; under kernel TLS EINVAL also marks a record that is not
  // data, such as the close_notify, which Recv then takes through TLS).
  int RecvIntoPipe(int pipe_write_end, int32_t maximum, int32_t& received);
  // Bytes received into Buffer and not read yet.
  int32_t BufferedBytes() const;

  int SendString(Estring text);
  // Sends the text followed by "\r\n".
  int SendLine(Estring text);
  // One Recv; the byte count, 0 after a failure or the peer's close.
  int32_t RecvSome(char* destination, int32_t maximum);
  // The next byte 0..255, or -1 when the stream ended or failed.
  int ReadChar();
  // Reads up to the next line feed and cuts trailing CR and LF; zero bytes
  // are read but add nothing to the line. Returns the line's length, also
  // when the stream ended or failed inside the line, or kNoLine when not a
  // single byte could be read. Takes time linear in the line's length. A line
  // longer than kMaxLineLength is kLineTooLong, as below.
  int ReadLine(Estring& line);
  // The same for a line of at most max_length bytes, counting every byte
  // before the line feed (zero bytes and carriage returns too). Once more
  // arrive the result is kLineTooLong: line holds the text of the first
  // max_length bytes, the rest of the line stays unread, LastError is left
  // alone. So neither memory nor the bytes read grow past the limit however
  // long a line the peer sends. A line that memory cannot hold is
  // kLineTooLong too. A max_length above kMaxLineLength counts as that.
  int ReadLine(Estring& line, uint32_t max_length);
  // Sends "In PrintError\n\n" and then "\nError <what>: <text of
  // LastError>", each as a line, on this connection; writes nothing locally.
  // Defined in socket_error.cpp.
  void PrintError(Estring what);

  // Receives exactly length bytes; on a failure, received tells how many
  // arrived before it.
  int RecvFull(char* destination, int32_t length, int32_t& received);
  // Resolves host into LocalAddress, which Connect and Listen then bind to.
  int SetLocalAddress(Estring host);
  // Accepts one connection on port (binding with SO_REUSEADDR and listening
  // the first time; later calls ignore the port, and port 0 lets the system
  // choose one, see LocalPort); waits up to time_out seconds for it,
  // time_out < 0 without limit. The accepted connection
  // carries the peer's Address. nullptr on failure, with the code in
  // LastError; the listening socket stays open.
  std::unique_ptr<NetTcpSocket> Listen(int32_t port);
  std::unique_ptr<NetTcpSocket> Listen(int32_t port, int32_t time_out);
  // Closes without shutdown; LastError becomes 0, or -1 if close failed.
  int Close();
  // Tells listener (nullptr: none) the current Handle at once and then every
  // new one (HandleListener), the destructor's kNoSocket included, until
  // another listener takes its place. The listener must outlive the socket
  // or be replaced first.
  void SetHandleListener(HandleListener* listener);
  // The local port the socket is bound to, so a listener bound to port 0 can
  // tell which one the system chose: 0 while it is not bound, -1 without a
  // socket or when the system cannot tell. LastError stays as it is.
  int32_t LocalPort() const;
  Estring PeerAddressText() const;
  Estring PeerName() const;

  // Starts TLS on the connected socket and completes the handshake, with
  // SNI and the certificate check for host_name; a text of only digits and
  // '.' is an IPv4 address, read as Resolve reads it, and an IPv6 address
  // (without brackets) is one too: an address is checked against the
  // certificate's IP entries and sent without SNI. On a connection that
  // already carries TLS the new session runs inside that one, once. 0 or
  // the code: 10038 without a socket, 10060 or 10004 when a wait ran out or
  // a signal cut it, kTlsError otherwise (also when bytes from the peer
  // wait in Buffer: a TLS server never speaks first). Any failure closes
  // the socket (Handle becomes kNoSocket), so nothing can follow in the
  // clear.
  // The handshake runs under a deadline of WholeLimit seconds.
  int StartTls(const Estring& host_name);
  // From now on no wait lasts past WholeLimit seconds from now, until
  // ClearDeadline(); a later StartDeadline moves the deadline.
  void StartDeadline();
  void ClearDeadline() { deadline_set_ = false; }
  bool TlsStarted() const { return tls_ != nullptr; }
  // Whether the TLS stream ended (LastError -1) without the peer's
  // close_notify: anyone on the path can cut a TCP connection, so such an
  // end proves nothing about the data's completeness.
  bool TlsStreamCut() const;
  // The reason of the last kTlsError, such as "certificate has expired",
  // "hostname mismatch" or "unable to get local issuer certificate"; empty
  // before any.
  Estring TlsErrorText() const { return tls_error_text_; }

  Estring Host;
  int32_t Port = 0;
  uint8_t Address[4] = {0, 0, 0, 0};
  uint8_t Ipv6Address[16] = {0};
  bool PeerIsIpv6 = false;
  uint8_t LocalAddress[4] = {0, 0, 0, 0};
  int32_t LastError = 0;
  int Handle = kNoSocket;
  bool Listening = false;
  char Buffer[kBufferSize];
  int32_t BufferCount = 0;
  int32_t BufferPos = 0;
  // Seconds each send and receive waits for readiness. kBlockWithoutLimit
  // (0) skips the wait, so the call itself blocks for as long as it takes;
  // kDoNotWait (any negative value) gives up at once when the socket is not
  // ready, with 10060.
  int32_t Timeout = kDefaultTimeout;
  // Seconds the whole Connect may take, over all its attempts; 0 (or less)
  // lets each attempt take as long as the system takes.
  int32_t ConnectTimeout = 0;
  // Seconds that a step under a deadline (StartDeadline) may take as a whole.
  int32_t WholeLimit = kDefaultTimeout;

 private:
  // The milliseconds a wait of Timeout seconds may take (-1: no limit),
  // cut to what is left before the deadline.
  int WaitMilliseconds() const;
  // The readiness wait before a send (POLLOUT) or receive (POLLIN).
  int Wait(short events);
  bool HasBufferedBytes() const;
  // One receive into the empty Buffer; false when nothing arrived.
  bool RefillBuffer();
  // Every address of host, as Connect takes them; the code.
  int ResolvePeers(const Estring& host, int32_t port, std::vector<PeerAddress>& peers);
  int PrepareFirstSocket(int family);
  void NotePeer(const PeerAddress& peer);
  // The code of the failed call (or the code given), after closing the socket.
  int CloseAfterFailure();
  int CloseAfterFailure(int code);
  // Sets Handle and tells the listener.
  void ChangeHandle(int handle);
  // Closes the descriptor once the listener has let go of it.
  void CloseHandle();
  // Ends TLS and closes the socket after a failed start; the code. The
  // reason of a kTlsError is the given one, else the session's.
  int FailTls(int code, const char* reason = nullptr);
  // Keeps the code (and a TLS failure's reason) of a failed send or receive.
  int NoteTlsFailure(int code);
  // Repeats a TLS step, waiting as it asks, until it ends; its code.
  template <typename Step>
  int RunTls(Step step);
  int TlsSend(const char* data, int32_t length);
  int TlsRecv(char* destination, int32_t maximum, int32_t& received);
  // What the next session runs over: the current one, else the descriptor;
  // nullptr when memory is short.
  std::unique_ptr<TlsCarrier> TakeTlsCarrier();
  void EndTls();
  bool StartListening(int32_t port);
  std::unique_ptr<NetTcpSocket> Accept();

  // The innermost session; it owns the one it runs inside, if any.
  std::unique_ptr<TlsSession> tls_;
  Estring tls_error_text_;
  HandleListener* handle_listener_ = nullptr;
  bool deadline_set_ = false;
  timespec deadline_ = {0, 0};  // CLOCK_MONOTONIC
};

#endif  // TUGLINE_NET_NET_TCP_SOCKET_H
