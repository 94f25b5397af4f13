/*
 * Makes one recv or send per call and gives one of three answers: bytes moved, code 0 with a wait
 * to ask for, or a failure's code.
 */
#include "net/descriptor_carrier.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

#include "net/platform_error.h"
#include "net/socket_codes.h"

namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The code of a failed send or receive, or 0 with wait set when the
// descriptor only was not ready.
int FailureOrWait(TlsWait not_ready, TlsWait& wait) {
  // errno must still be that of the failed call, so nothing may run in between.
  if (!WouldBlock(errno)) return SocketErrorFromErrno(errno);
  wait = not_ready;
  return 0;
}

}  // namespace

int DescriptorCarrier::Read(char* destination, int32_t maximum, int32_t& received, TlsWait& wait) {
  received = 0;
  wait = TlsWait::kNone;
  ssize_t count = recv(descriptor_, destination, static_cast<size_t>(maximum), 0);
  if (count < 0) return FailureOrWait(TlsWait::kReadable, wait);
  // recv gives 0 at the end of the peer's stream, but also for a maximum of 0, so callers must ask
  // for at least one byte.
  if (count == 0) return kPeerClosed;
  received = static_cast<int32_t>(count);
  return 0;
}

int DescriptorCarrier::Write(const char* data, int32_t length, int32_t& written, TlsWait& wait) {
  written = 0;
  wait = TlsWait::kNone;
  ssize_t count = send(descriptor_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (count < 0) return FailureOrWait(TlsWait::kWritable, wait);
  // May be less than length; the caller offers the rest again.
  written = static_cast<int32_t>(count);
  return 0;
}
