// TestCertificates: a private certificate authority and server certificates
// for TLS tests, made with the openssl command in a folder of their own that
// goes away with the object.
//
// Make() creates, all as PEM files with unencrypted P-256 keys:
//   CaFile()          the test CA, the one to trust;
//   kLoopback         for localhost, 127.0.0.1 and ::1, signed by the test CA;
//   kOtherName        for other.invalid only, signed by the test CA;
//   kUntrusted        for localhost and 127.0.0.1, signed by a second CA
//                     that nobody trusts;
//   kExpired          for localhost and 127.0.0.1, signed by the test CA,
//                     expired since yesterday;
//   kCommonNameOnly   the common name localhost and no subjectAltName,
//                     signed by the test CA.
// Each validity begins when the certificate is made (the expired one's ends
// a day before that). Make() returns false with the reason in Error() when
// openssl is missing or fails.
//
// TrustOnlyTestCa() makes OpenSSL in this process, and in the programs it
// starts, trust the test CA and nothing else (SSL_CERT_FILE, and
// SSL_CERT_DIR at a folder without certificates); the destructor puts the
// two variables back as they were. The object cannot be copied.
#ifndef TUGLINE_TESTING_TEST_CERTIFICATES_H
#define TUGLINE_TESTING_TEST_CERTIFICATES_H

#include <string>
#include <vector>

#include "testing/temp_dir.h"

enum class CertificateKind { kLoopback, kOtherName, kUntrusted, kExpired, kCommonNameOnly };

class TestCertificates {
 public:
  // Every kind, in the order of their declaration.
  static const std::vector<CertificateKind>& Kinds();
  // The openssl executable, "" when there is none.
  static std::string FindOpenssl();

  TestCertificates() = default;
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool Make();
  const std::string& Error() const { return error_; }

  std::string CaFile() const { return dir_.File("ca.pem"); }
  std::string CertificateFile(CertificateKind kind) const;
  std::string KeyFile(CertificateKind kind) const;

  void TrustOnlyTestCa();

 private:
  // Runs openssl with arguments in the folder; false, with Error(), when it
  // does not succeed.
  bool Openssl(const std::vector<std::string>& arguments);
  bool MakeCa(const std::string& name, const std::string& common_name);
  bool MakeServer(CertificateKind kind, const std::string& ca, const std::string& names,
                  const std::string& days);

  TempDir dir_;
  std::string openssl_;
  std::string error_;
  struct SavedVariable {
    std::string Name;
    bool WasSet = false;
    std::string Value;
  };
  std::vector<SavedVariable> saved_;
};

#endif  // TUGLINE_TESTING_TEST_CERTIFICATES_H
