// BodySplice: a plain body (no chunk framing) moved from the socket into the
// output file with splice(2): socket -> pipe -> file, without a copy through
// the program. Everything observable is that of BodyCopy: the byte count, a
// write error with exactly the accepted bytes in the file, the socket's
// LastError at the end.
#ifndef TUGLINE_BODY_BODY_SPLICE_H
#define TUGLINE_BODY_BODY_SPLICE_H

#include <cstdint>

#include "body/body_destination.h"
#include "console/console_buffer.h"
#include "file/output_file.h"
#include "net/net_tcp_socket.h"

// Whether the rest of a body that is not chunked, bytes_written bytes into
// announced_size (0: unknown), is worth moving this way: the socket's buffer
// is empty, its descriptor carries the plain stream, and enough bytes are
// due to pay for setting up a pipe.
bool SpliceIsWorthwhile(const NetTcpSocket& server, int64_t announced_size, int64_t bytes_written);

// The pipe of one body; owns both ends.
class BodyPipe {
 public:
  BodyPipe();
  ~BodyPipe();
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;

  bool IsOpen() const { return ends_[0] >= 0 && capacity_ > 0; }
  int ReadEnd() const { return ends_[0]; }
  int WriteEnd() const { return ends_[1]; }
  int32_t Capacity() const { return capacity_; }

 private:
  int ends_[2] = {-1, -1};
  int32_t capacity_ = 0;
};

// Sets up its pipe when made. kRefused when the pipe could not be made or
// the system refuses to splice the socket, and from the block after the one
// where the file refused to take from a pipe: those bytes are written from
// the pipe all the same.
class BodySplice : public BodyDestination {
 public:
  BodySplice(NetTcpSocket& server, OutputFile& file, ConsoleBuffer& console)
      : server_(server), file_(file), console_(console) {}

  BlockEnd MoveBlock(int64_t limit, int64_t& accepted) override;

 private:
  NetTcpSocket& server_;
  OutputFile& file_;
  ConsoleBuffer& console_;
  BodyPipe pipe_;
  bool refused_ = false;
};

#endif  // TUGLINE_BODY_BODY_SPLICE_H
