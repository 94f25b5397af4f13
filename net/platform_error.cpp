#include "net/platform_error.h"

#include <netdb.h>

#include <cerrno>

#include "net/socket_codes.h"

namespace {

struct ErrnoCode {
  int error;
  int code;
};

// 10000 + the Berkeley number. A plain table rather than a switch: on Linux
// EAGAIN equals EWOULDBLOCK and ENOTSUP equals EOPNOTSUPP, which a switch
// could not list twice.
constexpr ErrnoCode kErrnoCodes[] = {
    {EPERM, 10001},           {ESRCH, 10003},      {EINTR, 10004},         {ENXIO, 10006},
    {EBADF, 10009},           {EACCES, 10013},     {EFAULT, 10014},        {EINVAL, 10022},
    {EMFILE, 10024},          {EPIPE, 10032},      {EWOULDBLOCK, 10035},   {EAGAIN, 10035},
    {EINPROGRESS, 10036},     {EALREADY, 10037},   {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041}, {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {ENOTSUP, 10045},       {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},  {ECONNABORTED, 10053},  {ECONNRESET, 10054},
    {ENOBUFS, 10055},         {EISCONN, 10056},    {ENOTCONN, 10057},      {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},  {ECONNREFUSED, 10061},  {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},  {EHOSTUNREACH, 10065},  {ENOTEMPTY, 10066},
};

}  // namespace

int SocketErrorFromErrno(int error) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.error == error) return entry.code;
  }
  return kUnmappedErrnoBase + error;
}

// The look-up codes follow the meaning of the Windows resolver's answers:
// an unknown name is "host not found"; a name that exists but has no IPv4
// address is "no data"; a resolver that could not be reached for now is "try
// again"; a resolver that refused or broke is "unrecoverable".
int SocketErrorFromLookup(int lookup_error, int error) {
  switch (lookup_error) {
    case EAI_NONAME:
      return kHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kHostWithoutAddress;
    case EAI_AGAIN:
      return kLookUpTryAgain;
    case EAI_MEMORY:
      return kNoBufferSpace;
    case EAI_FAMILY:
      return kAddressFamilyNotSupported;
    case EAI_SYSTEM:
      return SocketErrorFromErrno(error);
    default:
      return kLookUpFailed;
  }
}
