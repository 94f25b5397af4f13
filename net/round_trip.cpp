/*
 * Reads a connection's round trip from the kernel's TCP_INFO.
 */
#include "net/round_trip.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

int64_t RoundTripMicroseconds(int handle) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // Unsigned 32-bit, so widening never yields -1.
  return info.tcpi_rtt;
}
