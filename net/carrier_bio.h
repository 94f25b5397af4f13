// CarrierBio: the OpenSSL BIO that carries a TlsSession's records over its
// TlsCarrier wherever OpenSSL's socket BIO does not. One read or write of
// the BIO is one attempt of the carrier.
//
// A carrier that has to wait sets the BIO's retry flags for what it waits
// for, so that the session asks its caller for that wait: inside a tunnel a
// read may have to wait for room to write, and the reverse. A carrier's
// failure is kept (Failure) for the session, which ends with the same code.
// The carrier's end of stream is the BIO's end (BIO_CTRL_EOF), so that
// OpenSSL can tell a cut stream from a close_notify.
//
// The object keeps what the BIO's callbacks need between calls and owns
// nothing: the session owns the carrier and the BIO's method, and its SSL
// object the BIO, which must be freed before this object and the carrier
// go. The BIO finds the object by its address, so it cannot be copied.
#ifndef TUGLINE_NET_CARRIER_BIO_H
#define TUGLINE_NET_CARRIER_BIO_H

#include <cstddef>

#include "net/tls_carrier.h"

struct bio_st;
struct bio_method_st;
class OpensslLibrary;

class CarrierBio {
 public:
  CarrierBio() = default;
  CarrierBio(const CarrierBio&) = delete;
  CarrierBio& operator=(const CarrierBio&) = delete;

  // The method of such BIOs, for BIO_meth_free once the BIOs are gone;
  // nullptr when OpenSSL could not make it.
  static bio_method_st* NewMethod(const OpensslLibrary& openssl);
  // A BIO of method over carrier, which must outlive it; nullptr when
  // OpenSSL could not make one. Once per object.
  bio_st* Open(const OpensslLibrary& openssl, bio_method_st* method, TlsCarrier& carrier);
  // The code of a read or write that failed since ClearFailure(), not of
  // one that only has to wait; 0 for none.
  int Failure() const { return failure_; }
  void ClearFailure() { failure_ = 0; }

 private:
  // OpenSSL's entry points: each finds its object in the BIO's data.
  static int WriteEntry(bio_st* bio, const char* data, size_t length, size_t* written);
  static int ReadEntry(bio_st* bio, char* destination, size_t maximum, size_t* received);
  static long ControlEntry(bio_st* bio, int command, long number, void* pointer);
  static int CreateEntry(bio_st* bio);
  static CarrierBio& Of(bio_st* bio);

  // 1 when the carrier moved bytes; else 0, with the failure kept or the
  // retry flags set for the wait.
  int Settle(bio_st* bio, int code, TlsWait wait);

  TlsCarrier* carrier_ = nullptr;
  int failure_ = 0;
  bool at_end_ = false;
};

#endif  // TUGLINE_NET_CARRIER_BIO_H
