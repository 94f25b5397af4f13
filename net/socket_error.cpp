/*
 * Turns socket codes into words by searching a table, with a numbered fallback for a code that has
 * no row. PrintError puts the same words into a report that it sends over the object's own
 * connection, so the report depends on that connection still working.
 */
#include "net/socket_error.h"

#include "net/net_tcp_socket.h"

// kSocketErrorRows in the header must change together with the rows. One row too many does not
// compile, but one too few leaves a zeroed row at the end: code 0 would then match it and be given
// a null text instead of "Socket Error 0".
const SocketErrorRow SocketErrorTable[kSocketErrorRows] = {
    {-1, "Connection closed"},
    {11001, "DNS: Host Not Found"},
    {11002, "DNS: Try Again"},
    {11003, "DNS: Unrecoverable Error"},
    {11004, "DNS: No Data"},
    {10001, "Not owner"},
    {10003, "No such process"},
    {10004, "Interrupted system call"},
    {10006, "No such device or address"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10032, "Broken pipe"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {12001, "Format error"},
    {12002, "Server failure"},
    {12003, "Domain does not exist"},
    {12004, "Unsupported query type"},
    {12005, "Query refused"},
};

// The first matching row wins: 10060 gives "Connection timed out", while 10092 has no row and
// gives "Socket Error 10092".
Estring SocketErrorText(int32_t code) {
  for (const SocketErrorRow& row : SocketErrorTable) {
    if (row.Code == code) return Estring(row.Text);
  }
  return "Socket Error " + Estring::FromNumber(code);
}

// The text is looked up only after the first send: a failure of that send
// replaces LastError, and the report then names the send's own failure.
// The results of the sends are not looked at; they stay in LastError.
void NetTcpSocket::PrintError(Estring what) {
  SendLine("In PrintError\n\n");
  // With LastError at 10061 and no socket, the send above leaves 10038, so the text becomes
  // "Socket operation on non-socket".
  Estring text = SocketErrorText(LastError);
  SendLine("\nError " + what + ": " + text);
}
