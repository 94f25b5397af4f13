// DescriptorCarrier: TLS records straight on a connected non-blocking TCP
// descriptor, which it does not own (NetTcpSocket does, and closes it after
// the sessions on it are gone).
//
// Sends use send(MSG_NOSIGNAL), so a send on a connection the peer closed
// fails with 10032 or 10054 and never raises SIGPIPE. A call that a signal
// interrupts is not retried: it fails with 10004, which means stop. A
// descriptor that is not ready asks for a wait instead of blocking. The
// object cannot be copied.
#ifndef TUGLINE_NET_DESCRIPTOR_CARRIER_H
#define TUGLINE_NET_DESCRIPTOR_CARRIER_H

#include <cstdint>

#include "net/tls_carrier.h"
#include "text/estring.h"

class DescriptorCarrier : public TlsCarrier {
 public:
  explicit DescriptorCarrier(int descriptor) : descriptor_(descriptor) {}

  int Read(char* destination, int32_t maximum, int32_t& received, TlsWait& wait) override;
  int Write(const char* data, int32_t length, int32_t& written, TlsWait& wait) override;
  // A descriptor's failures are socket codes, never kTlsError.
  Estring ErrorText() const override { return ""; }
  int Descriptor() const override { return descriptor_; }

 private:
  const int descriptor_;
};

#endif  // TUGLINE_NET_DESCRIPTOR_CARRIER_H
