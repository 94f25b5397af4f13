/*
 * Binds a TCP socket to a loopback port, listens on it if asked, and reads back the port number; a
 * step that fails prints the system's reason and aborts.
 */
#include "testing/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kBacklog = 8;

void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

LoopbackPort::LoopbackPort(Mode mode) {
  descriptor_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (bind(descriptor_, generic, length) != 0) Fail("bind");
  if (mode == kListening && listen(descriptor_, kBacklog) != 0) Fail("listen");
  // bind was given port 0, so the number is known only after this call overwrites address.
  if (getsockname(descriptor_, generic, &length) != 0) Fail("getsockname");
  port_ = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() { Close(); }

void LoopbackPort::Close() {
  if (descriptor_ >= 0) close(descriptor_);
  // Keeps a second Close, such as the destructor's, from closing a descriptor number since reused.
  descriptor_ = -1;
}
