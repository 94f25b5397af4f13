/* What the benchmark's floors (plain_fetch.c, tls_fetch.c) share: a write
 * of a whole block and a connect to a dotted quad. Static, so each floor
 * stays one translation unit that run.sh compiles alone. */
#ifndef TUGLINE_BENCH_FETCH_SOCKET_H
#define TUGLINE_BENCH_FETCH_SOCKET_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int write_all(int fd, const char *data, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return -1;
    data += written;
    count -= (size_t)written;
  }
  return 0;
}

static int connect_to(const char *address, int port) {
  struct sockaddr_in peer;
  memset(&peer, 0, sizeof peer);
  peer.sin_family = AF_INET;
  peer.sin_port = htons((unsigned short)port);
  if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, (struct sockaddr *)&peer, sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

#endif
