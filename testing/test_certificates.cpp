/*
 * Makes keys and certificates by running the openssl command in dir_, so its arguments can use
 * bare file names. Make() must come first: it sets openssl_, then creates both CAs before the
 * server certificates they sign, and stops at the first failure with the reason in error_.
 * TrustOnlyTestCa() is a separate step that changes the process environment and keeps the former
 * values in saved_ for the destructor.
 */
#include "testing/test_certificates.h"

#include <cstdlib>

#include "testing/run_program.h"

namespace {

constexpr int kOpensslTimeLimitMs = 20000;
const char kLoopbackNames[] = "DNS:localhost,IP:127.0.0.1,IP:::1";

// The result names the files and is usually the common name too: kExpired leads to expired.key,
// expired.csr and expired.pem. The last return serves values outside the enumeration.
std::string BaseName(CertificateKind kind) {
  switch (kind) {
    case CertificateKind::kLoopback:
      return "loopback";
    case CertificateKind::kOtherName:
      return "other-name";
    case CertificateKind::kUntrusted:
      return "untrusted";
    case CertificateKind::kExpired:
      return "expired";
    case CertificateKind::kCommonNameOnly:
      return "common-name-only";
  }
  return "unknown";
}

// -nodes leaves the key unencrypted, so that openssl does not ask for a passphrase.
std::vector<std::string> NewKeyArguments() {
  return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
}

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second,
                                const std::vector<std::string>& third) {
  first.insert(first.end(), second.begin(), second.end());
  first.insert(first.end(), third.begin(), third.end());
  return first;
}

}  // namespace

// The order must match the enumeration: TlsNginx sets up its blocks by position in this list and
// finds a port by the value of the kind.
const std::vector<CertificateKind>& TestCertificates::Kinds() {
  static const std::vector<CertificateKind> kinds = {
      CertificateKind::kLoopback, CertificateKind::kOtherName, CertificateKind::kUntrusted,
      CertificateKind::kExpired, CertificateKind::kCommonNameOnly};
  return kinds;
}

std::string TestCertificates::FindOpenssl() { return FindProgram("openssl", {"/usr/bin/openssl"}); }

TestCertificates::~TestCertificates() {
  for (const SavedVariable& variable : saved_) {
    // An empty variable and an absent one both have an empty Value; WasSet decides between setting
    // it to "" and removing it.
    if (variable.WasSet) {
      setenv(variable.Name.c_str(), variable.Value.c_str(), 1);
    } else {
      unsetenv(variable.Name.c_str());
    }
  }
}

std::string TestCertificates::CertificateFile(CertificateKind kind) const {
  return dir_.File(BaseName(kind) + ".pem");
}

std::string TestCertificates::KeyFile(CertificateKind kind) const {
  return dir_.File(BaseName(kind) + ".key");
}

bool TestCertificates::Make() {
  openssl_ = FindOpenssl();
  if (openssl_.empty()) {
    error_ = "the openssl command is not installed";
    return false;
  }
  // kUntrusted and kExpired carry the same names as kLoopback, so a client that refuses them does
  // so for the issuer or the date, not for the host name.
  return MakeCa("ca", "Tugline Test CA") && MakeCa("untrusted-ca", "Tugline Untrusted CA") &&
         MakeServer(CertificateKind::kLoopback, "ca", kLoopbackNames, "2") &&
         MakeServer(CertificateKind::kOtherName, "ca", "DNS:other.invalid", "2") &&
         MakeServer(CertificateKind::kUntrusted, "untrusted-ca", kLoopbackNames, "2") &&
         MakeServer(CertificateKind::kExpired, "ca", kLoopbackNames, "-1") &&
         MakeServer(CertificateKind::kCommonNameOnly, "ca", "", "2");
}

void TestCertificates::TrustOnlyTestCa() {
  // dir_ does hold PEM files, but OpenSSL looks in a certificate directory for names made from a
  // hash of the subject, so it finds none of them. setenv() is not safe while other threads read
  // the environment; call this before they start.
  const std::pair<const char*, std::string> variables[] = {{"SSL_CERT_FILE", CaFile()},
                                                           {"SSL_CERT_DIR", dir_.Path()}};
  for (const auto& [name, value] : variables) {
    const char* old = std::getenv(name);
    // Copies the old value before setenv(), which may invalidate the pointer from getenv().
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    setenv(name, value.c_str(), 1);
  }
}

bool TestCertificates::Openssl(const std::vector<std::string>& arguments) {
  ChildProcess openssl(openssl_, arguments, dir_.Path());
  ProgramResult result = openssl.Wait(kOpensslTimeLimitMs);
  if (result.ExitStatus == 0) return true;
  error_ = "openssl " + arguments.at(0) + " failed:\n" + result.Stderr;
  return false;
}

// req -x509 signs the certificate with its own new key, so no separate request is needed. CA:TRUE
// and keyCertSign are what let verifiers accept it as an issuer.
bool TestCertificates::MakeCa(const std::string& name, const std::string& common_name) {
  return Openssl(
      Joined({"req", "-x509"}, NewKeyArguments(),
             {"-keyout", name + ".key", "-out", name + ".pem", "-subj", "/CN=" + common_name,
              "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"}));
}

// A request with the names, then the certificate from it, signed by ca;
// days -1 makes one that expired a day before it was made. Without names
// the certificate has no subjectAltName and the common name "localhost".
bool TestCertificates::MakeServer(CertificateKind kind, const std::string& ca,
                                  const std::string& names, const std::string& days) {
  std::string base = BaseName(kind);
  std::vector<std::string> subject = {"-subj", "/CN=" + base, "-addext", "subjectAltName=" + names};
  if (names.empty()) subject = {"-subj", "/CN=localhost"};
  // The names travel in the request, and x509 drops them unless told to copy extensions. The
  // serial is the kind's value plus one, 1 for kLoopback to 5 for kCommonNameOnly, so one CA does
  // not issue the same number twice.
  return Openssl(Joined({"req", "-new"}, NewKeyArguments(),
                        Joined({"-keyout", base + ".key", "-out", base + ".csr"}, subject, {}))) &&
         Openssl({"x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                  "-set_serial", std::to_string(static_cast<int>(kind) + 1), "-days", days,
                  "-copy_extensions", "copy", "-out", base + ".pem"});
}
