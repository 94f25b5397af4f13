/* The floor for the benchmark: one HTTP/1.1 GET by hand, the body copied
 * into a file by the simplest loop of one kind, with no console text.
 *
 *   plain_fetch recv|splice HOST_ADDRESS PORT PATH OUTPUT
 *
 * recv:   recv into a 512 KiB block and write it, until the server closes.
 * splice: splice(2) socket -> pipe (1 MiB) -> file, until the server closes.
 *
 * The answer must be "200" with its header block within the first receive
 * of 64 KiB; the bytes after the empty line are the start of the body. Exit
 * status 0 on a complete copy (the server's close), 1 on any failure. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fetch_socket.h"

enum { kBlockSize = 512 * 1024, kHeadRoom = 64 * 1024, kPipeSize = 1024 * 1024 };

static int fail(const char *what) {
  perror(what);
  return 1;
}

/* Sends the request and writes the body bytes of the first receive to the
 * file; 0 when the answer is a 200. */
static int start_answer(int sock, int file, const char *address, int port, const char *path) {
  char request[1024];
  int length = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", path,
                        address, port);
  if (length <= 0 || (size_t)length >= sizeof request) return -1;
  if (write_all(sock, request, (size_t)length) != 0) return -1;
  static char head[kHeadRoom + 1];
  size_t have = 0;
  char *end = NULL;
  while (end == NULL && have < kHeadRoom) {
    ssize_t count = recv(sock, head + have, kHeadRoom - have, 0);
    if (count <= 0) return -1;
    have += (size_t)count;
    head[have] = '\0';
    end = strstr(head, "\r\n\r\n");
  }
  if (end == NULL || strncmp(head + 8, " 200", 4) != 0) return -1;
  char *body = end + 4;
  return write_all(file, body, have - (size_t)(body - head));
}

static int copy_with_recv(int sock, int file) {
  char *block = malloc(kBlockSize);
  if (block == NULL) return -1;
  for (;;) {
    ssize_t count = recv(sock, block, kBlockSize, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    if (count == 0) {
      free(block);
      return 0;
    }
    if (write_all(file, block, (size_t)count) != 0) break;
  }
  free(block);
  return -1;
}

static int copy_with_splice(int sock, int file) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  fcntl(pipe_ends[1], F_SETPIPE_SZ, kPipeSize);
  int capacity = fcntl(pipe_ends[1], F_GETPIPE_SZ);
  int result = -1;
  for (;;) {
    ssize_t count = splice(sock, NULL, pipe_ends[1], NULL, (size_t)capacity, SPLICE_F_MOVE);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    if (count == 0) {
      result = 0;
      break;
    }
    while (count > 0) {
      ssize_t moved = splice(pipe_ends[0], NULL, file, NULL, (size_t)count, SPLICE_F_MOVE);
      if (moved < 0 && errno == EINTR) continue;
      if (moved <= 0) goto done;
      count -= moved;
    }
  }
done:
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  return result;
}

int main(int argc, char **argv) {
  if (argc != 6 || (strcmp(argv[1], "recv") != 0 && strcmp(argv[1], "splice") != 0)) {
    fputs("usage: plain_fetch recv|splice HOST_ADDRESS PORT PATH OUTPUT\n", stderr);
    return 1;
  }
  int port = atoi(argv[3]);
  int sock = connect_to(argv[2], port);
  if (sock < 0) return fail("connect");
  int file = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return fail("open");
  if (start_answer(sock, file, argv[2], port, argv[4]) != 0) return fail("answer");
  int copied = strcmp(argv[1], "splice") == 0 ? copy_with_splice(sock, file)
                                              : copy_with_recv(sock, file);
  if (copied != 0) return fail("copy");
  if (close(file) != 0) return fail("close");
  close(sock);
  return 0;
}
