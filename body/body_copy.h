// BodyCopy: a body's blocks received into the program's buffer and written
// to the output file. A block is what the socket's buffer holds, or else up
// to 512 KiB from the network, so a fast connection costs few receives and
// writes per second.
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

 private:
  // Room for up to wanted bytes; wanted becomes the room given.
  char* Room(int32_t& wanted);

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
