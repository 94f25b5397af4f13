// TlsCarrier: what a TLS session's records travel over, as a connected
// stream of bytes that never waits itself: the connection's descriptor
// (net/descriptor_carrier.h), or another TLS session whose application data
// they are, for TLS inside a tunnel through an https proxy
// (net/tls_session.h). A session owns its carrier, so a session inside
// another owns that one.
//
// Read and Write each make one attempt. When the stream is not ready they
// return 0 with nothing moved and set `wait` to what the caller must poll the
// connection's descriptor for before calling again with the same arguments.
// Codes: 0; -1 (kPeerClosed) when the stream ended; a socket code of
// net/platform_error.h when a send or receive failed; kTlsError when a
// session under the bytes failed, with the reason in ErrorText().
#ifndef TUGLINE_NET_TLS_CARRIER_H
#define TUGLINE_NET_TLS_CARRIER_H

#include <cstdint>

#include "text/estring.h"

// What a TLS call needs before it can be tried again.
enum class TlsWait { kNone, kReadable, kWritable };

class TlsCarrier {
 public:
  // Descriptor() of a carrier whose bytes are on no descriptor as they are.
  static constexpr int kNoDescriptor = -1;

  TlsCarrier() = default;
  virtual ~TlsCarrier() = default;
  TlsCarrier(const TlsCarrier&) = delete;
  TlsCarrier& operator=(const TlsCarrier&) = delete;

  // At most maximum (> 0) bytes, as many as have arrived; received > 0 on 0.
  virtual int Read(char* destination, int32_t maximum, int32_t& received, TlsWait& wait) = 0;
  // Some of the length (> 0) bytes; written > 0 on 0.
  virtual int Write(const char* data, int32_t length, int32_t& written, TlsWait& wait) = 0;
  // The reason of the last kTlsError; empty before any.
  virtual Estring ErrorText() const = 0;
  // The descriptor whose bytes are exactly this stream's, so that OpenSSL's
  // socket BIO and the kernel may carry a session on it themselves;
  // kNoDescriptor when only Read and Write can.
  virtual int Descriptor() const = 0;
};

#endif  // TUGLINE_NET_TLS_CARRIER_H
