// TlsSession in a build without TLS: every session fails at its start.
#include <utility>

#include "net/tls_session.h"

namespace {

const char kNotBuiltIn[] = "https support was not built in";

}  // namespace

// No SSL object is made in this build, so destruction sends no close_notify and just releases the
// members, carrier_ among them.
TlsSession::~TlsSession() = default;

TlsPath LastTlsPath() { return TlsPath::kNone; }

bool TlsSession::AsksForKernelTls() const { return false; }

bool TlsSession::KernelDecrypts() const { return false; }

bool TlsSession::CarriedBySocketLayer() const { return false; }

bool TlsSession::RunsInsideTls() const { return false; }

int TlsSession::Begin(std::unique_ptr<TlsCarrier> carrier, const char*, const TlsIpLiteral&) {
  // Taken before failing, because the session owns the carrier whatever the outcome; it lives
  // until the session goes or another Begin() replaces it.
  carrier_ = std::move(carrier);
  return Fail(kNotBuiltIn);
}

int TlsSession::Handshake(TlsWait& wait) {
  wait = TlsWait::kNone;
  return Fail(kNotBuiltIn);
}

int TlsSession::Read(char*, int32_t, int32_t& received, TlsWait& wait) {
  // Zeroed despite the failure, so the caller never reads a stale count.
  received = 0;
  wait = TlsWait::kNone;
  return Fail(kNotBuiltIn);
}

int TlsSession::Write(const char*, int32_t, int32_t& written, TlsWait& wait) {
  written = 0;
  wait = TlsWait::kNone;
  return Fail(kNotBuiltIn);
}

// Returns kTlsError itself, so callers can record the reason and fail in one statement.
int TlsSession::Fail(const char* reason) {
  error_text_ = reason;
  return kTlsError;
}
