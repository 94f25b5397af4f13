/*
 * Checks the translation of errno and getaddrinfo values against literal socket numbers, so that a
 * wrong table entry cannot agree with itself. Some of the codes go on to SocketErrorText, which
 * ties the translation to the table of texts.
 */
#include "net/platform_error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>

#include "net/socket_error.h"

namespace {

struct Translation {
  int from;
  int code;
};

TEST(SocketErrorFromErrno, GivesTenThousandPlusTheBerkeleyNumber) {
  const Translation cases[] = {
      {EPERM, 10001},     {EINTR, 10004},        {EBADF, 10009},        {EINVAL, 10022},
      {EPIPE, 10032},     {EAGAIN, 10035},       {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},
      {ENOTSOCK, 10038},  {EOPNOTSUPP, 10045},   {EADDRINUSE, 10048},   {ECONNRESET, 10054},
      {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
  };
  for (const Translation& c : cases) {
    EXPECT_EQ(SocketErrorFromErrno(c.from), c.code) << c.from;
  }
}

// Every errno the table knows must land on a row with a text.
TEST(SocketErrorFromErrno, EveryTranslatedCodeHasAText) {
  const int socket_errnos[] = {
      EPERM,           ESRCH,        ENXIO,        EACCES,        EFAULT,      EMFILE,
      EALREADY,        EDESTADDRREQ, EMSGSIZE,     EPROTOTYPE,    ENOPROTOOPT, EPROTONOSUPPORT,
      ESOCKTNOSUPPORT, EPFNOSUPPORT, EAFNOSUPPORT, EADDRNOTAVAIL, ENETDOWN,    ENETUNREACH,
      ENETRESET,       ECONNABORTED, ENOBUFS,      EISCONN,       ENOTCONN,    ESHUTDOWN,
      ETOOMANYREFS,    ELOOP,        ENAMETOOLONG, EHOSTDOWN,
  };
  for (int error : socket_errnos) {
    int code = SocketErrorFromErrno(error);
    EXPECT_GE(code, 10001) << error;
    // An errno missing from the translation table would come back as 20000 or more and fail this
    // bound.
    EXPECT_LE(code, 10066) << error;
    // rfind from position 0 can match only at the start, so a result of 0 means the code fell
    // through to the numbered fallback text.
    EXPECT_NE(std::string(SocketErrorText(code).Text()).rfind("Socket Error", 0), 0u) << error;
  }
}

TEST(SocketErrorFromErrno, AnErrnoWithoutCounterpartStaysOutsideTheTable) {
  // On Linux ENOENT is 2, which gives 20002 and the text "Socket Error 20002".
  EXPECT_EQ(SocketErrorFromErrno(ENOENT), kUnmappedErrnoBase + ENOENT);
  EXPECT_EQ(std::string(SocketErrorText(SocketErrorFromErrno(ENOENT)).Text()),
            "Socket Error " + std::to_string(kUnmappedErrnoBase + ENOENT));
}

TEST(SocketErrorFromLookup, MapsResolverAnswersToLookupCodes) {
  const Translation cases[] = {
      {EAI_NONAME, 11001}, {EAI_AGAIN, 11002},  {EAI_FAIL, 11003},
      {EAI_NODATA, 11004}, {EAI_MEMORY, 10055},
  };
  for (const Translation& c : cases) {
    // The errno argument can be 0 here because none of these answers reads it.
    EXPECT_EQ(SocketErrorFromLookup(c.from, 0), c.code) << c.from;
  }
  // EAI_SYSTEM defers to the saved errno, so EMFILE decides the code.
  EXPECT_EQ(SocketErrorFromLookup(EAI_SYSTEM, EMFILE), 10024);
}

}  // namespace
