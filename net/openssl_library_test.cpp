// OpensslLibrary against real files: OpenSSL's libssl, a name that no
// library has, and libcrypto, which has the BIO, ERR and X509 functions but
// none of libssl's.
#include "net/openssl_library.h"

#include <gtest/gtest.h>

namespace {

TEST(OpensslLibraryTest, FillsEveryFunctionOrNone) {
  struct Case {
    const char* file_name;
    const char* error_text;  // "" when it loads
  };
  const Case cases[] = {
      {"libssl.so.3", ""},
      {"libtugline-absent.so.3",
       "the OpenSSL library (libtugline-absent.so.3) could not be loaded"},
      // libssl's functions come after libcrypto's, which must be forgotten again.
      {"libcrypto.so.3", "the OpenSSL library (libcrypto.so.3) lacks TLS_client_method"},
  };
  for (const Case& c : cases) {
    const OpensslLibrary library(c.file_name);
    const bool loaded = *c.error_text == '\0';
    EXPECT_EQ(library.Loaded(), loaded) << c.file_name;
    EXPECT_STREQ(library.ErrorText().Text(), c.error_text) << c.file_name;
#define TUGLINE_EXPECT_SET(name) \
  EXPECT_EQ(library.name != nullptr, loaded) << c.file_name << ": " #name;
    TUGLINE_OPENSSL_FUNCTIONS(TUGLINE_EXPECT_SET)
#undef TUGLINE_EXPECT_SET
  }
}

TEST(OpensslLibraryTest, TheSharedOneIsLoadedOnce) {
  const OpensslLibrary& first = SharedOpensslLibrary();
  EXPECT_TRUE(first.Loaded()) << first.ErrorText().Text();
  EXPECT_EQ(&SharedOpensslLibrary(), &first);
  ASSERT_NE(first.X509_verify_cert_error_string, nullptr);
  EXPECT_STREQ(first.X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED),
               "certificate has expired");
}

}  // namespace
