#include "net/carrier_bio.h"

#include <cstdint>

#include "net/openssl_library.h"
#include "net/socket_codes.h"

namespace {

// The callbacks run inside OpenSSL calls, so the library is loaded.
const OpensslLibrary& Openssl() { return SharedOpensslLibrary(); }

int DirectionOf(TlsWait wait) {
  return wait == TlsWait::kWritable ? BIO_FLAGS_WRITE : BIO_FLAGS_READ;
}

// What the macros BIO_clear_retry_flags, BIO_set_retry_write and
// BIO_set_retry_read do.
void ClearRetryFlags(BIO* bio) {
  Openssl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
}

void SetRetry(BIO* bio, int direction) {
  Openssl().BIO_set_flags(bio, direction | BIO_FLAGS_SHOULD_RETRY);
}

int32_t ClampedLength(size_t length) {
  return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

}  // namespace

BIO_METHOD* CarrierBio::NewMethod(const OpensslLibrary& openssl) {
  BIO_METHOD* method =
      openssl.BIO_meth_new(openssl.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tugline socket");
  if (method == nullptr) return nullptr;
  if (openssl.BIO_meth_set_write_ex(method, WriteEntry) != 1 ||
      openssl.BIO_meth_set_read_ex(method, ReadEntry) != 1 ||
      openssl.BIO_meth_set_ctrl(method, ControlEntry) != 1 ||
      openssl.BIO_meth_set_create(method, CreateEntry) != 1) {
    openssl.BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

BIO* CarrierBio::Open(const OpensslLibrary& openssl, BIO_METHOD* method, TlsCarrier& carrier) {
  carrier_ = &carrier;
  BIO* bio = openssl.BIO_new(method);
  if (bio != nullptr) openssl.BIO_set_data(bio, this);
  return bio;
}

CarrierBio& CarrierBio::Of(BIO* bio) {
  return *static_cast<CarrierBio*>(Openssl().BIO_get_data(bio));
}

int CarrierBio::WriteEntry(BIO* bio, const char* data, size_t length, size_t* written) {
  CarrierBio& self = Of(bio);
  ClearRetryFlags(bio);
  int32_t count = 0;
  TlsWait wait = TlsWait::kNone;
  int code = self.carrier_->Write(data, ClampedLength(length), count, wait);
  if (self.Settle(bio, code, wait) == 0) return 0;
  *written = static_cast<size_t>(count);
  return 1;
}

int CarrierBio::ReadEntry(BIO* bio, char* destination, size_t maximum, size_t* received) {
  CarrierBio& self = Of(bio);
  ClearRetryFlags(bio);
  int32_t count = 0;
  TlsWait wait = TlsWait::kNone;
  int code = self.carrier_->Read(destination, ClampedLength(maximum), count, wait);
  if (code == kPeerClosed) {
    self.at_end_ = true;
    return 0;
  }
  if (self.Settle(bio, code, wait) == 0) return 0;
  *received = static_cast<size_t>(count);
  return 1;
}

int CarrierBio::Settle(BIO* bio, int code, TlsWait wait) {
  if (code != 0) {
    failure_ = code;
    return 0;
  }
  if (wait != TlsWait::kNone) {
    SetRetry(bio, DirectionOf(wait));
    return 0;
  }
  return 1;
}

// OpenSSL asks whether the stream ended (so that an end without close_notify
// counts as one) and flushes after its writes; nothing else applies.
long CarrierBio::ControlEntry(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_EOF:
      return Of(bio).at_end_ ? 1 : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int CarrierBio::CreateEntry(BIO* bio) {
  Openssl().BIO_set_init(bio, 1);
  return 1;
}
