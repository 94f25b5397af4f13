// BodyCopy: a body's blocks received into the program's buffer and written
// to the output file, or dropped when the file holds them already (a
// server that ignores ranges sends the whole resource to a resumed
// request). A block is what the socket's buffer holds, or else up to
// 512 KiB from the network, so a fast connection costs few receives and
// writes per second, and reading past costs no more receives.
#ifndef TUGLINE_BODY_BODY_COPY_H
#define TUGLINE_BODY_BODY_COPY_H

#include <cstdint>
#include <memory>

#include "body/body_destination.h"
#include "console/console_buffer.h"
#include "file/output_file.h"
#include "net/net_tcp_socket.h"

class BodyCopy : public BodyDestination {
 public:
  BodyCopy(NetTcpSocket& server, OutputFile& file, ConsoleBuffer& console)
      : server_(server), file_(file), console_(console) {}

  BlockEnd MoveBlock(int64_t limit, int64_t& accepted) override;
  // Receives one block of at most limit bytes (limit > 0) and drops it;
  // dropped becomes its count. kMoved, or kStreamEnded as MoveBlock.
  BlockEnd DropBlock(int64_t limit, int64_t& dropped);

 private:
  // Room for up to wanted bytes; wanted becomes the room given.
  char* Room(int32_t& wanted);
  // A block received into the room: where it is and its count, 0 when the
  // stream ended or failed.
  struct Block {
    char* Data;
    int32_t Count;
  };
  Block ReceiveBlock(int64_t limit);

  NetTcpSocket& server_;
  OutputFile& file_;
  ConsoleBuffer& console_;
  // The large block is allocated the first time more than the socket's
  // buffer holds is wanted, so a body that goes by splice never needs it.
  // Without memory for it the body still goes through, in socket-buffer
  // sized pieces.
  std::unique_ptr<char[]> heap_;
  bool allocated_ = false;
  char fallback_[NetTcpSocket::kBufferSize];
};

#endif  // TUGLINE_BODY_BODY_COPY_H
