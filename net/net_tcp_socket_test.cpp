#include "net/net_tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_codes.h"
#include "testing/loopback_peer.h"
#include "testing/loopback_port.h"
#include "testing/scripted_socket.h"

namespace {

// A code no operation stores, to show that a call left LastError alone.
constexpr int kUntouched = 4242;

// Asks for the descriptor's flags, which changes nothing and fails on a closed number. It tells
// that the number is in use, not by whom, so a check for closure must come before anything else
// opens a descriptor.
bool IsOpenDescriptor(int handle) { return fcntl(handle, F_GETFD) != -1; }

// Turns the four bytes into text, so that a failed comparison prints the whole address: {44, 1, 2,
// 3} becomes "44,1,2,3".
std::string Bytes(const uint8_t address[4]) {
  return std::to_string(address[0]) + "," + std::to_string(address[1]) + "," +
         std::to_string(address[2]) + "," + std::to_string(address[3]);
}

// A peer that sends bytes and closes.
LoopbackPeer::Script SendAndClose(std::string bytes) {
  // The script holds its own copy of the bytes because it runs after this function has returned.
  // It contains no close: the connection ends once the script is done.
  return [bytes](NetTcpSocket& connection) { SendBytes(connection, bytes); };
}

TEST(NetTcpSocket, ConstructionCreatesAdoptsOrLeavesWithoutSocket) {
  NetTcpSocket created(NetTcpSocket::kCreateSocket);
  EXPECT_EQ(created.LastError, 0);
  EXPECT_TRUE(IsOpenDescriptor(created.Handle));
  EXPECT_EQ(created.Timeout, 180);

  NetTcpSocket without(NetTcpSocket::kNoSocket);
  EXPECT_EQ(without.Handle, NetTcpSocket::kNoSocket);
  EXPECT_EQ(without.LastError, 0);

  // Made outside the class so that the test knows the number. The inner block then ends the
  // adopting object's life while the test can still ask about the descriptor.
  int descriptor = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(descriptor, 0);
  {
    NetTcpSocket adopted(descriptor);
    EXPECT_EQ(adopted.Handle, descriptor);
  }
  EXPECT_FALSE(IsOpenDescriptor(descriptor)) << "the owner closes it";
}

// The expected bytes are written as the text Bytes gives, and a 9 in them marks a byte that
// Resolve must not write.
struct QuadCase {
  const char* host;
  const char* bytes;
};

TEST(NetTcpSocket, ResolveTakesDigitsAndDotsAsDottedQuadWithoutLookUp) {
  // 300 modulo 256 is 44, and twenty nines modulo 256 are 255, so neither is an error. A fifth
  // part is dropped. In "1..2" the empty part writes 0 and ends the scan, so the 2 is not read; in
  // "1." nothing follows the dot and the second byte keeps its 9.
  const QuadCase cases[] = {
      {"10.0.0.1", "10,0,0,1"}, {"300.1.2.3", "44,1,2,3"},
      {"1.2.3.4.5", "1,2,3,4"}, {"1.2", "1,2,9,9"},
      {"1..2", "1,0,9,9"},      {"123", "123,9,9,9"},
      {"", "9,9,9,9"},          {".5", "0,9,9,9"},
      {"1.", "1,9,9,9"},        {"99999999999999999999.1", "255,1,9,9"},
  };
  for (const QuadCase& c : cases) {
    NetTcpSocket socket(NetTcpSocket::kNoSocket);
    // The marker shows that success stores 0 in LastError and does not merely leave it as it was.
    socket.LastError = kUntouched;
    uint8_t destination[4] = {9, 9, 9, 9};
    EXPECT_EQ(socket.Resolve(c.host, destination), 0) << c.host;
    EXPECT_EQ(socket.LastError, 0) << c.host;
    EXPECT_EQ(Bytes(destination), c.bytes) << c.host;
  }
}

TEST(NetTcpSocket, ResolveLooksUpNames) {
  NetTcpSocket socket(NetTcpSocket::kNoSocket);
  uint8_t destination[4] = {9, 9, 9, 9};
  // Depends on the machine's own resolver mapping this name to the IPv4 loopback address.
  EXPECT_EQ(socket.Resolve("localhost", destination), 0);
  EXPECT_EQ(Bytes(destination), "127,0,0,1");
}

// A label longer than 63 characters is refused by the resolver itself, so
// the look-up fails without a query leaving the machine.
const char kUnknownName[] =
    "an-unknown-host-name-whose-first-label-is-longer-than-sixty-three-characters.invalid";

TEST(NetTcpSocket, ConnectToUnknownNameKeepsTheSocketOpen) {
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  int handle = socket.Handle;
  // The look-up fails before any attempt to connect, so the descriptor made by the constructor
  // must survive, while Host and Port already hold the new target.
  EXPECT_EQ(socket.Connect(kUnknownName, 80), kHostNotFound);
  EXPECT_EQ(socket.LastError, kHostNotFound);
  EXPECT_EQ(socket.Handle, handle);
  EXPECT_TRUE(IsOpenDescriptor(handle));
  EXPECT_STREQ(socket.Host.Text(), kUnknownName);
  EXPECT_EQ(socket.Port, 80);
}

TEST(NetTcpSocket, RefusedConnectClosesTheSocketAndTheNextConnectMakesOne) {
  LoopbackPort closed_port(LoopbackPort::kRefusing);
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  // Bounds the wait in ReadChar below. The connects do not go by this value but by ConnectTimeout,
  // which stays 0 here.
  socket.Timeout = 1;
  EXPECT_EQ(socket.Connect("127.0.0.1", closed_port.Port()), kConnectionRefused);
  EXPECT_EQ(socket.LastError, kConnectionRefused);
  EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket);
  // With the socket gone after the refusal, a send fails at once with the code for a missing
  // socket instead of reaching an old descriptor number.
  EXPECT_EQ(socket.Send("x", 1), kNotASocket);

  LoopbackPeer peer(SendAndClose("hi"));
  // The object is used again without any reset: Connect finds no socket and makes one. Reading the
  // peer's first byte then proves that the new descriptor carries the connection.
  EXPECT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);
  EXPECT_EQ(socket.LastError, 0);
  EXPECT_TRUE(IsOpenDescriptor(socket.Handle));
  EXPECT_EQ(socket.ReadChar(), 'h');
}

TEST(NetTcpSocket, OnlyPortsOneTo65535CanBeConnectedTo) {
  const struct {
    int32_t port;
    bool connectable;
  } cases[] = {
      {INT32_MIN, false}, {-1, false},    {0, false},      {1, true},
      {65535, true},      {65536, false}, {109903, false}, {INT32_MAX, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsConnectablePort(c.port), c.connectable) << c.port;
}

// A port beyond the 16 bits would wrap onto the listener's port, as 109903
// would reach 44367; it is refused before any look-up (the unknown name is
// not reported) and closes the socket as a refused connect does.
TEST(NetTcpSocket, APortOutsideTheRangeIsNeverConnectedTo) {
  LoopbackPort listener(LoopbackPort::kListening);
  const int32_t wrapped = listener.Port();
  const struct {
    const char* host;
    int32_t port;
  } cases[] = {
      {"127.0.0.1", wrapped + 65536},        {"127.0.0.1", wrapped - 65536},  {"127.0.0.1", 0},
      {"::ffff:127.0.0.1", wrapped + 65536}, {kUnknownName, wrapped + 65536},
  };
  for (const auto& c : cases) {
    NetTcpSocket socket(NetTcpSocket::kCreateSocket);
    ASSERT_TRUE(IsOpenDescriptor(socket.Handle));
    const int handle = socket.Handle;
    EXPECT_EQ(socket.Connect(c.host, c.port), kPortOutOfRange) << c.host << " " << c.port;
    EXPECT_EQ(socket.LastError, kPortOutOfRange) << c.port;
    EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket) << c.port;
    EXPECT_FALSE(IsOpenDescriptor(handle)) << c.port;
    EXPECT_STREQ(socket.Host.Text(), c.host);
    EXPECT_EQ(socket.Port, c.port) << "the number is kept as it came";
    EXPECT_EQ(socket.Send("x", 1), kNotASocket) << c.port;
  }
  pollfd watched = {listener.Descriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&watched, 1, 0), 0) << "a connection reached the wrapped port";
  // The same listener takes a connect to its own port, so the check above
  // could see one.
  NetTcpSocket reaching(NetTcpSocket::kCreateSocket);
  EXPECT_EQ(reaching.Connect("127.0.0.1", wrapped), 0);
  EXPECT_EQ(poll(&watched, 1, 0), 1);
}

// An IPv6 address is connected to as it is: the object's IPv4 socket gives
// way to one of the address's family, and the peer's address is the IPv6 one.
TEST(NetTcpSocket, ConnectsToAnIpv6Address) {
  // Made with the system call directly, and before the local variable named socket is declared,
  // because from there on that name hides the function.
  int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port in the zeroed address is 0, so the system picks a free one; getsockname reads it back
  // in network byte order.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin6_port);
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  EXPECT_EQ(socket.Connect("::1", port), 0);
  EXPECT_TRUE(socket.PeerIsIpv6);
  EXPECT_STREQ(socket.PeerAddressText().Text(), "::1");
  // Accepting after Connect has returned works on one thread, since the system completes the
  // connection in the listen queue by itself.
  int accepted = accept(listener, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  EXPECT_EQ(socket.SendString("v6"), 0);
  char received[2] = {0, 0};
  // MSG_WAITALL makes the receive wait for both bytes even if they arrive apart.
  EXPECT_EQ(recv(accepted, received, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(received, 2), "v6");
  close(accepted);
  close(listener);
  EXPECT_EQ(socket.Close(), 0);
  // The listening socket is closed by now, so the same port refuses. The failed attempt must leave
  // the object without a socket for IPv6 too.
  EXPECT_EQ(socket.Connect("::1", port), kConnectionRefused);
  EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket);
}

TEST(NetTcpSocket, ConnectBindsToTheLocalAddressAndListenGivesThePeerAddress) {
  std::string seen;
  LoopbackPeer peer([&](NetTcpSocket& connection) { seen = connection.PeerAddressText().Text(); });
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  EXPECT_EQ(socket.SetLocalAddress("127.0.0.2"), 0);
  EXPECT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);
  // The peer's script writes seen, so it must have ended before the test reads it.
  peer.Join();
  EXPECT_EQ(seen, "127.0.0.2");
  EXPECT_STREQ(socket.PeerAddressText().Text(), "127.0.0.1");
}

// One expected ReadLine call: its return value and the text left in the line. The value is a
// separate field because it can be a negative code instead of the text's length.
struct LineRead {
  int result;
  std::string line;
};

// The reads are successive calls on one connection. Each list ends with a -1 read, so the stream
// has been read to its end when the test checks LastError.
struct LineCase {
  std::string name;
  std::string bytes;
  std::vector<LineRead> reads;
};

// Several MiB with zero bytes and carriage returns strewn through it, and
// the line as it reads: zero bytes left out, inner carriage returns kept.
struct LongLine {
  std::string bytes;
  std::string line;
};

LongLine MakeLongLine(size_t size) {
  LongLine result;
  for (size_t i = 0; i < size; ++i) {
    // The zero byte is tested first, so it wins where both patterns meet, as at 222999 (999 modulo
    // 1000, and 287 times 777). Index 0 is a carriage return, which puts one at the very start of
    // the line, where it must be kept.
    char c = i % 1000 == 999 ? '\0' : i % 777 == 0 ? '\r' : static_cast<char>('a' + i % 26);
    result.bytes += c;
    if (c != '\0') result.line += c;
  }
  return result;
}

std::vector<LineCase> LineCases() {
  std::string long_line(3000, 'x');
  // With its carriage return this line is 1024 bytes, exactly one full Buffer, so the line feed
  // can come first in the next receive. The cut of the trailing carriage return must work across
  // that border.
  std::string edge_line(1023, 'y');
  // 6291456 bytes, of which 6291 are zero bytes, so the line reads as 6285165 characters. The last
  // byte is a letter, so the trailing cut removes just the two carriage returns that the case
  // appends.
  LongLine mebibytes = MakeLongLine(size_t{6} << 20);
  // The zero byte case gives its length, 4, since a plain literal would end at the zero. Its
  // result is 2 because that byte is read but not counted. The end of stream case shows that a
  // last line without a line feed still counts as a line.
  return {
      {"crlf", "abc\r\n", {{3, "abc"}, {-1, ""}}},
      {"crlf alone", "\r\n", {{0, ""}, {-1, ""}}},
      {"lf alone", "\n", {{0, ""}, {-1, ""}}},
      {"end of stream", "abc", {{3, "abc"}, {-1, ""}}},
      {"nothing", "", {{-1, ""}}},
      {"cr cr lf", "abc\r\r\n", {{3, "abc"}, {-1, ""}}},
      {"cr inside", "a\rb\n", {{3, "a\rb"}, {-1, ""}}},
      {"two lines", "one\ntwo\r\n", {{3, "one"}, {3, "two"}, {-1, ""}}},
      {"zero byte", std::string("a\0b\n", 4), {{2, "ab"}, {-1, ""}}},
      {"longer than the buffer", long_line + "\r\nz", {{3000, long_line}, {1, "z"}, {-1, ""}}},
      {"cr at the buffer's end",
       edge_line + "\r\nnext\n",
       {{1023, edge_line}, {4, "next"}, {-1, ""}}},
      {"several MiB",
       mebibytes.bytes + "\r\r\nz\n",
       {{static_cast<int>(mebibytes.line.size()), mebibytes.line}, {1, "z"}, {-1, ""}}},
  };
}

TEST(NetTcpSocket, ReadLineCases) {
  for (const LineCase& c : LineCases()) {
    // Each case gets its own connection, so the end of its bytes is also the end of the stream.
    LoopbackPeer peer(SendAndClose(c.bytes));
    LoopbackClient client(peer);
    ASSERT_EQ(client.connect_result, 0) << c.name;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // The old text shows that ReadLine replaces what the line held, even when it returns -1 and
      // leaves the line empty.
      Estring line("left over");
      EXPECT_EQ(client.socket.ReadLine(line), c.reads[i].result) << c.name << " read " << i;
      EXPECT_EQ(std::string(line.Text()), c.reads[i].line) << c.name << " read " << i;
    }
    EXPECT_EQ(client.socket.LastError, kPeerClosed) << c.name;
  }
}

struct LimitedLineCase {
  std::string name;
  uint32_t max_length;
  std::string bytes;
  LineRead limited;  // the read with the limit
  LineRead after;    // a plain read of what follows
};

std::vector<LimitedLineCase> LimitedLineCases() {
  const int kTooLong = NetTcpSocket::kLineTooLong;
  std::string x2000(2000, 'x');
  std::string x1024(1024, 'x');
  // The limit counts bytes before the line feed, so "abcde\n" fits a limit of 5, but in
  // "abcde\r\n" the carriage return is a sixth byte. With "ab" and four zero bytes, five bytes are
  // consumed and the fourth zero stays, so the next read finds an empty line. In "abcdef" the f is
  // left for the next read in the same way.
  return {
      {"exactly the limit", 5, "abcde\nz", {5, "abcde"}, {1, "z"}},
      {"one byte over", 5, "abcdef\nz", {kTooLong, "abcde"}, {1, "f"}},
      {"a carriage return counts", 5, "abcde\r\nz", {kTooLong, "abcde"}, {0, ""}},
      {"zero bytes count", 5, std::string("ab\0\0\0\0\nz", 8), {kTooLong, "ab"}, {0, ""}},
      {"limit 0, empty line", 0, "\nz", {0, ""}, {1, "z"}},
      {"limit 0, one byte", 0, "a\nz", {kTooLong, ""}, {1, "a"}},
      {"end of stream inside the limit", 5, "abc", {3, "abc"}, {-1, ""}},
      {"nothing", 5, "", {-1, ""}, {-1, ""}},
      {"over the limit after refills", 2000, x2000 + "yyy\n", {kTooLong, x2000}, {3, "yyy"}},
      {"a full buffer", 1024, x1024 + "\n", {1024, x1024}, {-1, ""}},
      {"a full buffer over the limit", 1023, x1024 + "\n", {kTooLong, x1024.substr(1)}, {1, "x"}},
      {"no limit to speak of", UINT32_MAX, x2000 + "\r\n", {2000, x2000}, {-1, ""}},
  };
}

TEST(NetTcpSocket, ReadLineWithALimit) {
  for (const LimitedLineCase& c : LimitedLineCases()) {
    LoopbackPeer peer(SendAndClose(c.bytes));
    LoopbackClient client(peer);
    ASSERT_EQ(client.connect_result, 0) << c.name;
    Estring line("left over");
    client.socket.LastError = kUntouched;
    EXPECT_EQ(client.socket.ReadLine(line, c.max_length), c.limited.result) << c.name;
    EXPECT_EQ(std::string(line.Text()), c.limited.line) << c.name;
    // Checked for this result alone: a read that meets the end of the stream stores the peer's
    // close in LastError.
    if (c.limited.result == NetTcpSocket::kLineTooLong) {
      EXPECT_EQ(client.socket.LastError, kUntouched) << c.name;
    }
    // Reading on without a limit shows exactly where the limited read stopped: no byte past the
    // limit may be lost or handed out twice.
    EXPECT_EQ(client.socket.ReadLine(line), c.after.result) << c.name;
    EXPECT_EQ(std::string(line.Text()), c.after.line) << c.name;
  }
}

// The peer sends one line for as long as the connection takes it.
TEST(NetTcpSocket, AnEndlessLineStopsAtTheLimitWithBoundedMemory) {
  const uint32_t kLimit = 1 << 20;
  LoopbackPeer peer([](NetTcpSocket& connection) {
    std::string chunk(64 * 1024, 'x');
    // Has no end of its own; the loop stops when a send fails, which the client's Close brings
    // about.
    while (SendBytes(connection, chunk) == 0) {
    }
  });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  client.socket.LastError = kUntouched;
  Estring line;
  EXPECT_EQ(client.socket.ReadLine(line, kLimit), NetTcpSocket::kLineTooLong);
  EXPECT_EQ(client.socket.LastError, kUntouched);
  EXPECT_EQ(std::string(line.Text()), std::string(kLimit, 'x'));
  // For a limit of 1048576 bytes the bound is 2097153, which leaves room for storage that doubles
  // as it grows, plus a final zero byte.
  EXPECT_LE(line.Capacity(), 2 * kLimit + 1);
  client.socket.Close();  // ends the peer's sending
}

// Heap blocks of at most 4 KiB: the line cannot hold 10000 bytes.
void* SmallBlocksOnly(size_t bytes) { return bytes <= 4096 ? std::malloc(bytes) : nullptr; }

TEST(NetTcpSocket, ALineThatMemoryCannotHoldIsTooLong) {
  ScriptedSocket socket(std::string(10000, 'x') + "\nnext\n");
  Estring line;
  // Set after the socket has taken its script and put back before the checks, so that the small
  // blocks apply to the reading of the line and not to other texts.
  EstringBlockSource previous = SetEstringBlockSource(SmallBlocksOnly);
  int result = socket.ReadLine(line);
  SetEstringBlockSource(previous);
  EXPECT_EQ(result, NetTcpSocket::kLineTooLong);
  EXPECT_TRUE(line.Truncated());
  EXPECT_LE(line.Length(), 4096u);
  // The exact length reached depends on how the line grows, so the test asks for an unbroken run
  // of x of whatever length was kept.
  EXPECT_EQ(std::string(line.Text()), std::string(line.Length(), 'x'));
}

// The peer sends 100 bytes, then holds the connection until the test opens
// `more`; then it sends "tail" and closes.
TEST(NetTcpSocket, RecvHandsOutBufferedBytesBeforeTouchingTheSocket) {
  std::string hundred;
  // A repeating alphabet instead of one letter, so that a lost, repeated or shifted byte changes
  // the text: the part after ten reads starts with K.
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('A' + i % 26);
  Gate sent;
  Gate more;
  LoopbackPeer peer([&](NetTcpSocket& connection) {
    SendBytes(connection, hundred);
    sent.Open();
    if (more.WaitOpen()) SendBytes(connection, "tail");
  });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  NetTcpSocket& socket = client.socket;
  ASSERT_TRUE(sent.WaitOpen());

  for (int i = 0; i < 10; ++i) EXPECT_EQ(socket.ReadChar(), hundred[i]) << i;
  // The first ReadChar took all 100 bytes in one receive. BufferCount is the number received, not
  // the number left, so it stays at 100 after ten reads.
  ASSERT_EQ(socket.BufferCount, 100);
  socket.LastError = kUntouched;
  char block[500];
  int32_t received = -7;
  // There is room for 500 bytes but 90 are buffered, and those are the whole answer: Recv does not
  // top them up from the socket.
  EXPECT_EQ(socket.Recv(block, 500, received), 0);
  ASSERT_EQ(received, 90);
  EXPECT_EQ(std::string(block, 90), hundred.substr(10));
  // A receive on the socket would have waited in vain and stored 10060.
  EXPECT_EQ(socket.LastError, kUntouched);

  more.Open();
  EXPECT_EQ(socket.Recv(block, 500, received), 0);
  EXPECT_EQ(std::string(block, static_cast<size_t>(received)), "tail");
  EXPECT_EQ(socket.Recv(block, 500, received), kPeerClosed);
  EXPECT_EQ(received, 0);
}

// The stream into a pipe: refused while bytes are buffered or without a
// socket, else Recv's wait, results and LastError.
TEST(NetTcpSocket, RecvIntoPipeMovesTheStreamWithRecvsResults) {
  Gate sent;
  Gate more;
  LoopbackPeer peer([&](NetTcpSocket& connection) {
    SendBytes(connection, "head");
    sent.Open();
    if (more.WaitOpen()) SendBytes(connection, "tail");
  });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  NetTcpSocket& socket = client.socket;
  ASSERT_TRUE(sent.WaitOpen());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int32_t received = -7;

  EXPECT_EQ(socket.ReadChar(), 'h');
  socket.LastError = kUntouched;
  // Taking bytes from the descriptor now would overtake "ead", which still waits in Buffer. The
  // refusal leaves the stream as it was, and the Recv below fetches those three bytes.
  EXPECT_EQ(socket.RecvIntoPipe(ends[1], 100, received), NetTcpSocket::kSpliceRefused);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(socket.LastError, kUntouched) << "refused while bytes are buffered";
  char block[16];
  ASSERT_EQ(socket.Recv(block, sizeof block, received), 0);
  EXPECT_EQ(std::string(block, static_cast<size_t>(received)), "ead");

  // The peer is held at its gate, so the socket has nothing to give; a single poll is enough to
  // show the time-out without spending a second.
  socket.Timeout = NetTcpSocket::kDoNotWait;
  EXPECT_EQ(socket.RecvIntoPipe(ends[1], 100, received), kTimedOut);
  EXPECT_EQ(socket.LastError, kTimedOut) << "nothing there yet";

  more.Open();
  socket.Timeout = LoopbackClient::kClientSeconds;
  socket.LastError = kUntouched;
  ASSERT_EQ(socket.RecvIntoPipe(ends[1], 100, received), 0);
  ASSERT_EQ(received, 4);
  EXPECT_EQ(socket.LastError, kUntouched);
  // Reads the other end of the pipe, since the received count alone would not show that the right
  // bytes went in.
  ASSERT_EQ(read(ends[0], block, sizeof block), 4);
  EXPECT_EQ(std::string(block, 4), "tail");
  EXPECT_EQ(socket.RecvIntoPipe(ends[1], 100, received), kPeerClosed);
  EXPECT_EQ(socket.LastError, kPeerClosed);

  NetTcpSocket without(NetTcpSocket::kNoSocket);
  EXPECT_FALSE(without.HandleCarriesPlainStream());
  // A missing socket is answered with the refusal, not with 10038, and LastError keeps the
  // constructor's 0. A caller that falls back to Recv gets the real code there.
  EXPECT_EQ(without.RecvIntoPipe(ends[1], 100, received), NetTcpSocket::kSpliceRefused);
  EXPECT_EQ(without.LastError, 0);
  close(ends[0]);
  close(ends[1]);
}

TEST(NetTcpSocket, PeerCloseGivesMinusOneEachTime) {
  LoopbackPeer peer(SendAndClose(""));
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  NetTcpSocket& socket = client.socket;
  char block[16];
  int32_t received = -7;
  EXPECT_EQ(socket.Recv(block, sizeof block, received), kPeerClosed);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(socket.LastError, kPeerClosed);
  EXPECT_EQ(socket.ReadChar(), -1);
  socket.LastError = kUntouched;
  EXPECT_EQ(socket.ReadChar(), -1);
  EXPECT_EQ(socket.LastError, kPeerClosed) << "the second read received again";
}

TEST(NetTcpSocket, SilentPeerRunsOutTheTimeout) {
  Gate done;
  LoopbackPeer peer([&](NetTcpSocket& connection) {
    SendBytes(connection, "par");
    // Keeps the connection open. If the script returned here, the reads would meet the peer's
    // close instead of a time-out.
    done.WaitOpen();
  });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  NetTcpSocket& socket = client.socket;
  ASSERT_EQ(socket.Timeout, 1);

  Estring line;
  // The three bytes that came are returned like a complete line; LastError is what tells a caller
  // that the line was cut short.
  EXPECT_EQ(socket.ReadLine(line), 3);
  EXPECT_STREQ(line.Text(), "par");
  EXPECT_EQ(socket.LastError, kTimedOut);
  // One second has run out once; the reads after it need not wait again.
  socket.Timeout = NetTcpSocket::kDoNotWait;
  // Cleared by hand because the time-out of the read before is still stored and would satisfy the
  // check below.
  socket.LastError = 0;
  EXPECT_EQ(socket.ReadChar(), -1);
  EXPECT_EQ(socket.LastError, kTimedOut);
  char block[16];
  int32_t received = -7;
  EXPECT_EQ(socket.Recv(block, sizeof block, received), kTimedOut);
  EXPECT_EQ(received, 0);
  done.Open();
}

// Without a wait a receive takes what has arrived, and only that; with its
// wait it takes what comes later.
TEST(NetTcpSocket, AReceiveWithoutAWaitTakesWhatHasArrived) {
  Gate sent;
  Gate more;
  LoopbackPeer peer([&](NetTcpSocket& connection) {
    SendBytes(connection, "first");
    sent.Open();
    more.WaitOpen();
    SendBytes(connection, "later");
  });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  NetTcpSocket& socket = client.socket;
  sent.WaitOpen();
  char block[16];
  int32_t received = 0;
  socket.Timeout = NetTcpSocket::kDoNotWait;
  // The first bytes may still be on their way through the loopback.
  pollfd arrived = {socket.Handle, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 10000), 1);
  ASSERT_EQ(socket.Recv(block, sizeof block, received), 0);
  EXPECT_EQ(std::string(block, static_cast<size_t>(received)), "first");
  EXPECT_EQ(socket.Recv(block, sizeof block, received), kTimedOut);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(socket.LastError, kTimedOut);
  more.Open();
  socket.Timeout = 10;
  socket.LastError = 0;
  ASSERT_EQ(socket.Recv(block, sizeof block, received), 0);
  EXPECT_EQ(std::string(block, static_cast<size_t>(received)), "later");
}

// A peer that reads nothing fills the socket's buffers: the send that no
// longer fits waits, and runs out the timeout.
TEST(NetTcpSocket, ASendToAPeerThatReadsNothingRunsOutTheTimeout) {
  Gate done;
  LoopbackPeer peer([&](NetTcpSocket&) { done.WaitOpen(); });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  NetTcpSocket& socket = client.socket;
  ASSERT_EQ(socket.Timeout, 1);
  const std::string block(1 << 20, 'x');
  int code = 0;
  for (int blocks = 0; blocks < 256 && code == 0; ++blocks) {
    code = socket.Send(block.data(), static_cast<int32_t>(block.size()));
  }
  EXPECT_EQ(code, kTimedOut);
  EXPECT_EQ(socket.LastError, kTimedOut);
  done.Open();
}

TEST(NetTcpSocket, SendLineAppendsCrLfAndLeavesTheCallersText) {
  std::string arrived;
  LoopbackPeer peer([&](NetTcpSocket& connection) { arrived = ReceiveUntilClosed(connection); });
  Estring text("GET");
  {
    LoopbackClient client(peer);
    ASSERT_EQ(client.connect_result, 0);
    client.socket.LastError = kUntouched;
    EXPECT_EQ(client.socket.SendLine(text), 0);
    EXPECT_EQ(client.socket.SendString("+more"), 0);
    EXPECT_EQ(client.socket.LastError, kUntouched);
  }
  // The block above has destroyed the client and so closed the connection, which is what lets the
  // peer's receive loop finish. Joining any earlier would wait on a stream that is still open.
  peer.Join();
  EXPECT_EQ(arrived, "GET\r\n+more");
  EXPECT_STREQ(text.Text(), "GET");
}

TEST(NetTcpSocket, SendOfNothingMakesNoCall) {
  // Without a socket, a send that got as far as the network code would store 10038, so an
  // unchanged LastError proves the early return.
  NetTcpSocket socket(NetTcpSocket::kNoSocket);
  socket.LastError = kUntouched;
  EXPECT_EQ(socket.Send("x", 0), 0);
  EXPECT_EQ(socket.SendString(""), 0);
  EXPECT_EQ(socket.LastError, kUntouched);
}

TEST(NetTcpSocket, WithoutASocketSendAndRecvFailWith10038) {
  // A Timeout of 0 skips the readiness wait and 1 goes through it; both ways must end in the same
  // code.
  for (int32_t timeout : {0, 1}) {
    NetTcpSocket socket(NetTcpSocket::kNoSocket);
    socket.Timeout = timeout;
    EXPECT_EQ(socket.Send("x", 1), kNotASocket) << timeout;
    socket.LastError = 0;
    char block[4];
    int32_t received = -7;
    EXPECT_EQ(socket.Recv(block, sizeof block, received), kNotASocket) << timeout;
    EXPECT_EQ(received, 0) << timeout;
    EXPECT_EQ(socket.LastError, kNotASocket) << timeout;
    EXPECT_EQ(socket.ReadChar(), -1) << timeout;
    Estring line;
    EXPECT_EQ(socket.ReadLine(line), -1) << timeout;
  }
}

TEST(NetTcpSocket, SendToAClosedPeerFailsWithACodeAndNoSignal) {
  LoopbackPeer peer([](NetTcpSocket&) {});
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  NetTcpSocket& socket = client.socket;
  // Waits until the peer's close has arrived, so the sends below are certain to go to a closed
  // connection.
  ASSERT_EQ(socket.ReadChar(), -1);
  ASSERT_EQ(socket.LastError, kPeerClosed);
  std::string block(1000, 'b');
  int code = 0;
  // The first send may succeed, because the peer's reset comes back only in answer to it. Hence
  // the repeats, up to 50. The code depends on timing, and a SIGPIPE would end the whole test
  // program.
  for (int i = 0; i < 50 && code == 0; ++i) code = SendBytes(socket, block);
  EXPECT_TRUE(code == kBrokenPipe || code == kConnectionReset) << code;
  EXPECT_EQ(socket.LastError, code);
}

TEST(NetTcpSocket, RecvFullGathersPiecesAndReportsAnEarlyClose) {
  Gate first_piece;
  LoopbackPeer peer([&](NetTcpSocket& connection) {
    SendBytes(connection, "hel");
    first_piece.Open();
    SendBytes(connection, "lo!");
  });
  LoopbackClient client(peer);
  ASSERT_EQ(client.connect_result, 0);
  char block[5];
  // The six bytes "hello!" come in two pieces: the first call joins them up to five, the second
  // gets "!" and then the close, so received must be 1 although the call failed.
  int32_t received = -7;
  EXPECT_EQ(client.socket.RecvFull(block, 5, received), 0);
  EXPECT_EQ(std::string(block, 5), "hello");
  EXPECT_EQ(received, 5);
  EXPECT_EQ(client.socket.RecvFull(block, 5, received), kPeerClosed);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(block[0], '!');
}

TEST(NetTcpSocket, ListenReportsTimeOutAndPortInUseAndAcceptsInTurn) {
  NetTcpSocket listener(NetTcpSocket::kCreateSocket);
  int32_t port = ListenOnLoopback(listener);
  ASSERT_NE(port, 0);
  // A time-out of 0 polls once, finds no connection and returns nullptr, but the listening socket
  // must stay usable.
  EXPECT_EQ(listener.Listen(port, 0), nullptr);
  EXPECT_EQ(listener.LastError, kTimedOut);
  EXPECT_TRUE(IsOpenDescriptor(listener.Handle));

  NetTcpSocket second(NetTcpSocket::kCreateSocket);
  second.SetLocalAddress("127.0.0.1");
  // SO_REUSEADDR does not help against a port where another socket is listening, so the bind fails
  // and Listening must stay false.
  EXPECT_EQ(second.Listen(port, 0), nullptr);
  EXPECT_EQ(second.LastError, kAddressInUse);
  EXPECT_FALSE(second.Listening);

  // Connections wait in the backlog; a later Listen ignores its port.
  NetTcpSocket one(NetTcpSocket::kCreateSocket);
  NetTcpSocket two(NetTcpSocket::kCreateSocket);
  ASSERT_EQ(one.Connect("127.0.0.1", port), 0);
  ASSERT_EQ(two.Connect("127.0.0.1", port), 0);
  for (int i = 0; i < 2; ++i) {
    // Port 1 is passed to show that it is ignored. Both clients were connected by the system
    // before any accept, so each call finds one waiting.
    std::unique_ptr<NetTcpSocket> accepted = listener.Listen(1, 1);
    ASSERT_NE(accepted, nullptr) << i;
    EXPECT_STREQ(accepted->PeerAddressText().Text(), "127.0.0.1") << i;
    EXPECT_EQ(accepted->Timeout, 180) << i;
  }
}

TEST(NetTcpSocket, LocalPortTellsThePortTheSystemChose) {
  NetTcpSocket without(NetTcpSocket::kNoSocket);
  EXPECT_EQ(without.LocalPort(), -1);
  NetTcpSocket listener(NetTcpSocket::kCreateSocket);
  EXPECT_EQ(listener.LocalPort(), 0) << "not bound yet";

  listener.SetLocalAddress("127.0.0.1");
  // Returns nullptr because nobody connects, yet it leaves the socket bound and listening, which
  // is all this test needs from it.
  EXPECT_EQ(listener.Listen(0, 0), nullptr);
  ASSERT_TRUE(listener.Listening);
  listener.LastError = kUntouched;
  int32_t port = listener.LocalPort();
  EXPECT_GT(port, 0);
  EXPECT_EQ(listener.LastError, kUntouched);

  NetTcpSocket client(NetTcpSocket::kCreateSocket);
  ASSERT_EQ(client.Connect("127.0.0.1", port), 0);
  EXPECT_GT(client.LocalPort(), 0);
  // The client has a port of its own, chosen when it connected, while the accepted connection
  // below shares the listener's.
  EXPECT_NE(client.LocalPort(), port);
  std::unique_ptr<NetTcpSocket> accepted = listener.Listen(0, 1);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->LocalPort(), port);
}

TEST(NetTcpSocket, CloseReleasesTheSocketOnce) {
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  int handle = socket.Handle;
  socket.LastError = kUntouched;
  EXPECT_EQ(socket.Close(), 0);
  EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket);
  EXPECT_FALSE(IsOpenDescriptor(handle));
  socket.LastError = kUntouched;
  // The second call finds no socket and returns the stored LastError unchanged. Closing the old
  // number again could hit a descriptor opened by someone else since.
  EXPECT_EQ(socket.Close(), kUntouched);
}

// Records each handle it is told, and whether the handle told before was
// still open when the socket gave it up.
class RecordingListener : public HandleListener {
 public:
  void HandleChanged(int handle) override {
    // Must look at the last entry before the new one is added. The first call of all is left out
    // because nothing has been told yet, so an initial kNoSocket is not taken for a handle given
    // up.
    if (handle == NetTcpSocket::kNoSocket && !Told.empty() && Told.back() >= 0) {
      GivenUpWhileOpen.push_back(IsOpenDescriptor(Told.back()));
    }
    Told.push_back(handle);
  }
  std::vector<int> Told;
  std::vector<bool> GivenUpWhileOpen;
};

// The listener hears of each descriptor made and of each one given up, before
// it is closed, by a failed connect, Close, a failed TLS start and the
// destructor, so that it never holds a number the system may hand out again.
TEST(NetTcpSocket, TellsItsListenerEveryHandleItHas) {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  LoopbackPort listening(LoopbackPort::kListening);
  // Declared outside the block so that it outlives the socket, whose destructor still calls it.
  RecordingListener listener;
  {
    NetTcpSocket socket(NetTcpSocket::kNoSocket);
    socket.SetHandleListener(&listener);
    EXPECT_EQ(socket.Connect("127.0.0.1", refusing.Port()), kConnectionRefused);
    EXPECT_EQ(socket.Connect("127.0.0.1", listening.Port()), 0);
    EXPECT_EQ(socket.Close(), 0);
    EXPECT_EQ(socket.Connect("127.0.0.1", listening.Port()), 0);
    // The listening port never answers the handshake.
    socket.Timeout = NetTcpSocket::kDoNotWait;
    EXPECT_NE(socket.StartTls("127.0.0.1"), 0);
    EXPECT_EQ(socket.Connect("127.0.0.1", listening.Port()), 0);
    // One call at registration, two for the refused connect (made, given up), one each for the
    // connect, Close, the next connect, the failed TLS start and the last connect: eight. The
    // destructor adds the ninth.
    ASSERT_EQ(listener.Told.size(), 8u);
    EXPECT_EQ(listener.Told.back(), socket.Handle);
  }
  ASSERT_EQ(listener.Told.size(), 9u);
  for (size_t i = 0; i < listener.Told.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(listener.Told[i], NetTcpSocket::kNoSocket) << i;
    } else {
      EXPECT_GE(listener.Told[i], 0) << i;
    }
  }
  // The four are the calls at indexes 2, 4, 6 and 8: refused connect, Close, failed TLS start and
  // destructor. Index 0 had no handle before it.
  EXPECT_EQ(listener.GivenUpWhileOpen, std::vector<bool>(4, true));
}

// A listener is told the handle at once; one that was replaced hears no more.
TEST(NetTcpSocket, AReplacedListenerIsToldNothingMore) {
  RecordingListener listener;
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  const int handle = socket.Handle;
  socket.SetHandleListener(&listener);
  socket.SetHandleListener(nullptr);
  EXPECT_EQ(socket.Close(), 0);
  EXPECT_EQ(listener.Told, std::vector<int>{handle});
}

}  // namespace

// A connect within ConnectTimeout keeps a plain connect's codes and leaves
// the socket blocking, as a plain connect does.
TEST(NetTcpSocket, ConnectWithALimitKeepsTheCodesAndBlocksAgain) {
  LoopbackPort closed_port(LoopbackPort::kRefusing);
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  socket.ConnectTimeout = 2;
  EXPECT_EQ(socket.Connect("127.0.0.1", closed_port.Port()), kConnectionRefused);
  EXPECT_EQ(socket.Handle, NetTcpSocket::kNoSocket);

  LoopbackPeer peer(SendAndClose("hi"));
  EXPECT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);
  // A connect with a limit needs a socket that does not block while it waits, so the flag must be
  // cleared again before the winner is handed over.
  EXPECT_EQ(fcntl(socket.Handle, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(socket.ReadChar(), 'h');
}

// Under a deadline, a peer that sends a byte within every wait still runs
// out of time for the whole; without one each wait gets its full limit.
TEST(NetTcpSocket, ADeadlineEndsWaitsThatEachWouldSucceed) {
  // A connected pair lets one thread play both ends, and adopting one end needs no Connect.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  NetTcpSocket socket(pair[0]);
  socket.Timeout = 5;
  // A limit of 0 puts the deadline at the moment it is set. Without it, the third read below would
  // wait the five seconds of Timeout.
  socket.WholeLimit = 0;
  socket.StartDeadline();
  ASSERT_EQ(write(pair[1], "ab", 2), 2);
  // Bytes that are there already arrive; a wait for more does not start.
  EXPECT_EQ(socket.ReadChar(), 'a');
  EXPECT_EQ(socket.ReadChar(), 'b');
  EXPECT_EQ(socket.ReadChar(), -1);
  EXPECT_EQ(socket.LastError, kTimedOut);
  socket.ClearDeadline();
  ASSERT_EQ(write(pair[1], "c", 1), 1);
  EXPECT_EQ(socket.ReadChar(), 'c');
  close(pair[1]);
}

namespace {

// The type a signal handler may write while the program reads it; volatile makes the test read the
// value again after the wait.
volatile std::sig_atomic_t resizes_seen = 0;
extern "C" void CountResize(int) { resizes_seen = resizes_seen + 1; }

// A resized terminal must not end a download: SIGWINCH that arrives while a
// receive waits is held back until the wait is over, even with a handler
// that asks for no restart.
TEST(NetTcpSocket, ATerminalResizeDoesNotCutAWait) {
  struct sigaction counting = {};
  counting.sa_handler = CountResize;
  sigemptyset(&counting.sa_mask);
  struct sigaction before = {};
  sigaction(SIGWINCH, &counting, &before);
  resizes_seen = 0;
  Gate sent;
  LoopbackPeer peer([&](NetTcpSocket& connection) {
    if (sent.WaitOpen()) connection.SendString("x");
  });
  NetTcpSocket socket(NetTcpSocket::kCreateSocket);
  socket.Timeout = 5;
  ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);
  // The signal is sent to this very thread. One sent to the process could be handled by the peer's
  // or the resizer's thread and would not test the wait.
  const pthread_t waiting = pthread_self();
  std::thread resizer([&] {
    // The first pause lets ReadChar enter its wait, the second leaves the signal pending before
    // the byte is released. Together they take about 200 ms, well inside the Timeout of 5 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(waiting, SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sent.Open();
  });
  EXPECT_EQ(socket.ReadChar(), 'x');
  EXPECT_EQ(socket.LastError, 0);
  resizer.join();
  EXPECT_EQ(resizes_seen, 1) << "the signal is handled once the wait is over";
  // Puts the earlier handling of the signal back, since it belongs to the process and would
  // otherwise reach the tests that follow.
  sigaction(SIGWINCH, &before, nullptr);
}

}  // namespace
