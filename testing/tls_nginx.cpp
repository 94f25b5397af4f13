#include "testing/tls_nginx.h"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "net/tls_session.h"
#include "testing/temp_dir.h"

namespace {

// Under /slow/ the same files come slowly after their first 64 KiB, so a
// test can stop a download in the middle of its body. /to-plain/PORT/PATH
// redirects to http://127.0.0.1:PORT/PATH, a way down from https to http.
const char kFilesBlock[] =
    "    root {dir}/files;\n"
    "    location /slow/ { alias {dir}/files/; limit_rate_after 64k; limit_rate 32k; }\n"
    "    location ~ ^/to-plain/(\\d+)(/.*)$ { return 302 http://127.0.0.1:$1$2; }";

}  // namespace

std::string TlsNginx::Unavailable() {
  if (!kTlsBuiltIn) return "this build has no TLS (TUGLINE_TLS is off)";
  if (NginxServer::FindBinary().empty()) return "nginx is not installed";
  if (TestCertificates::FindOpenssl().empty()) return "the openssl command is not installed";
  return "";
}

bool TlsNginx::Start() {
  if (!certificates_.Make()) {
    error_ = certificates_.Error();
    return false;
  }
  certificates_.TrustOnlyTestCa();
  files_ = nginx_.MakeFolder("files");
  const std::vector<CertificateKind>& kinds = TestCertificates::Kinds();
  for (size_t block = 0; block < kinds.size(); ++block) {
    nginx_.UseTls(block, certificates_.CertificateFile(kinds[block]),
                  certificates_.KeyFile(kinds[block]));
  }
  // The last block is the plain one.
  std::vector<std::string> blocks(kinds.size() + 1, kFilesBlock);
  if (nginx_.Start(blocks)) return true;
  error_ = nginx_.Error();
  return false;
}

// Block i serves Kinds()[i], and Kinds() follows the declaration.
int TlsNginx::TlsPort(CertificateKind kind) const { return nginx_.Port(static_cast<size_t>(kind)); }

int TlsNginx::PlainPort() const { return nginx_.Port(TestCertificates::Kinds().size()); }

std::string TlsNginx::Serve(const std::string& path, size_t size) const {
  std::string file = files_ + path;
  std::string bytes = PatternBytes(size);
  WriteFile(file, bytes);
  chmod(file.c_str(), 0644);
  return bytes;
}
