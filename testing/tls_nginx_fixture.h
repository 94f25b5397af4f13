// TlsNginxTest: a GoogleTest fixture whose server_ is a started TlsNginx.
//
// Where TLS, nginx or the openssl command is missing the test is skipped,
// except under CI in a build with TLS, where that is a failure. Only test
// programs include this (it needs GoogleTest).
#ifndef TUGLINE_TESTING_TLS_NGINX_FIXTURE_H
#define TUGLINE_TESTING_TLS_NGINX_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "net/tls_session.h"
#include "testing/tls_nginx.h"
#include "testing/under_ci.h"

class TlsNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = TlsNginx::Unavailable();
    if (!missing.empty()) {
      if (kTlsBuiltIn && UnderCi()) FAIL() << missing << " (required under CI)";
      GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(server_.Start()) << server_.Error();
  }

  TlsNginx server_;
};

#endif  // TUGLINE_TESTING_TLS_NGINX_FIXTURE_H
