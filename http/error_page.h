// HeldPage: the body of an answer that is not the file's (an error page, a
// redirect that is not followed), read whole by its Content-Length from a
// connection that then stays open for another request, and read again from
// memory by the report (response_report.h) as from a stream that ends with
// it: its lines are those the stream would have given had the server closed
// after the page.
//
// Only a page that a Content-Length frames, on an HTTP/1.1 answer that keeps
// its connection, no longer than kMostBytes, is held (CanHoldPage); any
// other is read to the stream's end as ever. The object owns its bytes and
// cannot be copied.
#ifndef TUGLINE_HTTP_ERROR_PAGE_H
#define TUGLINE_HTTP_ERROR_PAGE_H

#include <cstdint>
#include <string>

#include "http/response_head.h"
#include "net/net_tcp_socket.h"

class HeldPage : public NetTcpSocket {
 public:
  // Error pages are a few hundred bytes; a longer one is not worth holding.
  static constexpr int64_t kMostBytes = 64 * 1024;

  // Takes the page of head from server, which has read head and nothing
  // more: its buffered bytes first, then receives until the page is whole
  // or the connection fails. After a failure server's LastError is the
  // failure's code, and the held stream ends with it.
  HeldPage(NetTcpSocket& server, const ResponseHead& head);

  // Every byte of the page arrived: the connection carries nothing of it
  // any more.
  bool Whole() const { return whole_; }

  int Recv(char* destination, int32_t maximum, int32_t& received) override;
  // The stream is the page in memory, not a descriptor's.
  bool HandleCarriesPlainStream() const override { return false; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  int end_code_;
  bool whole_ = false;
};

// Whether the page of head can be held: see the first lines. A HEAD
// request's answer, a 1xx, a 204 and a 304 carry no page at all.
bool CanHoldPage(const ResponseHead& head, bool head_only);

#endif  // TUGLINE_HTTP_ERROR_PAGE_H
