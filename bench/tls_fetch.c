/* The https floors for the benchmark: one HTTP/1.1 GET over TLS by hand,
 * the body copied into a file by the simplest loop of one kind, with no
 * console text. The server's certificate is not checked: the floor measures
 * the copy, not the verification.
 *
 *   tls_fetch read|ring HOST_ADDRESS PORT PATH OUTPUT
 *
 * read: one thread, SSL_read into a 512 KiB block and write it, until the
 *       server's close_notify or close.
 * ring: two threads through a ring of 4 blocks of 128 KiB: the main thread
 *       decrypts into the next free block, the other writes the full blocks
 *       in order, so that a write overlaps the next decryption.
 *
 * The answer must be "200" with its header block within the first 64 KiB;
 * the bytes after the empty line are the start of the body. Exit status 0
 * on a complete copy, 1 on any failure. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fetch_socket.h"

enum {
  kBlockSize = 512 * 1024,
  kHeadRoom = 64 * 1024,
  kRingBlocks = 4,
  kRingBlockSize = 128 * 1024
};

static int fail(const char *what) {
  fprintf(stderr, "tls_fetch: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

static SSL *start_tls(SSL_CTX *context, int sock) {
  SSL *ssl = SSL_new(context);
  if (ssl == NULL) return NULL;
  if (SSL_set_fd(ssl, sock) != 1 || SSL_connect(ssl) != 1) {
    SSL_free(ssl);
    return NULL;
  }
  return ssl;
}

/* The count of bytes read, 0 at the stream's end (with or without a
 * close_notify), -1 on a failure. */
static int read_some(SSL *ssl, char *destination, int maximum) {
  int count = SSL_read(ssl, destination, maximum);
  if (count > 0) return count;
  int error = SSL_get_error(ssl, count);
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  return -1;
}

/* Sends the request and writes the body bytes that came with the header
 * block to the file; 0 when the answer is a 200. */
static int start_answer(SSL *ssl, int file, const char *address, int port, const char *path) {
  char request[1024];
  int length = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", path,
                        address, port);
  if (length <= 0 || (size_t)length >= sizeof request) return -1;
  if (SSL_write(ssl, request, length) != length) return -1;
  static char head[kHeadRoom + 1];
  int have = 0;
  char *end = NULL;
  while (end == NULL && have < kHeadRoom) {
    int count = read_some(ssl, head + have, kHeadRoom - have);
    if (count <= 0) return -1;
    have += count;
    head[have] = '\0';
    end = strstr(head, "\r\n\r\n");
  }
  if (end == NULL || strncmp(head + 8, " 200", 4) != 0) return -1;
  char *body = end + 4;
  return write_all(file, body, (size_t)(have - (body - head)));
}

static int copy_with_read(SSL *ssl, int file) {
  char *block = malloc(kBlockSize);
  if (block == NULL) return -1;
  int result = -1;
  for (;;) {
    int count = read_some(ssl, block, kBlockSize);
    if (count <= 0) {
      result = count;
      break;
    }
    if (write_all(file, block, (size_t)count) != 0) break;
  }
  free(block);
  return result;
}

/* The ring: blocks [written, filled) wait for the writer; the reader fills
 * block filled % kRingBlocks once fewer than kRingBlocks wait. */
struct ring {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  char *blocks[kRingBlocks];
  int lengths[kRingBlocks];
  long filled;
  long written;
  int ended;
  int failed;
  int file;
};

static void *write_blocks(void *argument) {
  struct ring *ring = argument;
  pthread_mutex_lock(&ring->lock);
  for (;;) {
    while (ring->written == ring->filled && !ring->ended) {
      pthread_cond_wait(&ring->changed, &ring->lock);
    }
    if (ring->written == ring->filled) break;
    int slot = (int)(ring->written % kRingBlocks);
    pthread_mutex_unlock(&ring->lock);
    int status = write_all(ring->file, ring->blocks[slot], (size_t)ring->lengths[slot]);
    pthread_mutex_lock(&ring->lock);
    if (status != 0) ring->failed = 1;
    ring->written++;
    pthread_cond_broadcast(&ring->changed);
  }
  pthread_mutex_unlock(&ring->lock);
  return NULL;
}

static int fill_blocks(SSL *ssl, struct ring *ring) {
  for (;;) {
    pthread_mutex_lock(&ring->lock);
    while (ring->filled - ring->written == kRingBlocks) {
      pthread_cond_wait(&ring->changed, &ring->lock);
    }
    int slot = (int)(ring->filled % kRingBlocks);
    int failed = ring->failed;
    pthread_mutex_unlock(&ring->lock);
    if (failed) return -1;
    int count = read_some(ssl, ring->blocks[slot], kRingBlockSize);
    if (count <= 0) return count;
    pthread_mutex_lock(&ring->lock);
    ring->lengths[slot] = count;
    ring->filled++;
    pthread_cond_broadcast(&ring->changed);
    pthread_mutex_unlock(&ring->lock);
  }
}

static int copy_with_ring(SSL *ssl, int file) {
  static struct ring ring;
  pthread_mutex_init(&ring.lock, NULL);
  pthread_cond_init(&ring.changed, NULL);
  ring.file = file;
  for (int i = 0; i < kRingBlocks; i++) {
    ring.blocks[i] = malloc(kRingBlockSize);
    if (ring.blocks[i] == NULL) return -1;
  }
  pthread_t writer;
  if (pthread_create(&writer, NULL, write_blocks, &ring) != 0) return -1;
  int result = fill_blocks(ssl, &ring);
  pthread_mutex_lock(&ring.lock);
  ring.ended = 1;
  pthread_cond_broadcast(&ring.changed);
  pthread_mutex_unlock(&ring.lock);
  pthread_join(writer, NULL);
  for (int i = 0; i < kRingBlocks; i++) free(ring.blocks[i]);
  return ring.failed ? -1 : result;
}

int main(int argc, char **argv) {
  if (argc != 6 || (strcmp(argv[1], "read") != 0 && strcmp(argv[1], "ring") != 0)) {
    fputs("usage: tls_fetch read|ring HOST_ADDRESS PORT PATH OUTPUT\n", stderr);
    return 1;
  }
  int port = atoi(argv[3]);
  SSL_CTX *context = SSL_CTX_new(TLS_client_method());
  if (context == NULL) return fail("SSL_CTX_new");
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  int sock = connect_to(argv[2], port);
  if (sock < 0) return fail("connect");
  SSL *ssl = start_tls(context, sock);
  if (ssl == NULL) return fail("handshake");
  int file = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return fail("open");
  if (start_answer(ssl, file, argv[2], port, argv[4]) != 0) return fail("answer");
  int copied = strcmp(argv[1], "ring") == 0 ? copy_with_ring(ssl, file) : copy_with_read(ssl, file);
  if (copied != 0) return fail("copy");
  if (close(file) != 0) return fail("close");
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(sock);
  return 0;
}
