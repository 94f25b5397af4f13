#include "http/range_connection.h"

#include <sys/socket.h>

#include "http/origin_check.h"
#include "http/response_reader.h"
#include "net/socket_codes.h"

namespace {

bool Proves(const ResponseHead& head, const FileOrigin& version, int64_t first, int64_t last) {
  return head.StatusCode == "206" && !head.HeaderTooLong && !head.Chunked &&
         head.UnsupportedCoding.Length() == 0 && head.HasContentLength &&
         head.AnnouncedSize == last - first + 1 && head.ContentRangeTotal == version.Length &&
         FitsRecordedOrigin(head, version, first);
}

}  // namespace

RangeAnswer RangeConnection::Fetch(const Route& route, const FileOrigin& version, int64_t first,
                                   int64_t last) {
  if (server_) {
    const int code = Ask(route, version, first, last);
    if (code == 0 || answered_) return {code, false};
  }
  if (WasShut()) return {ConnectionOpener::kShut, false};
  const int opened = Open(route);
  if (opened != 0) return {opened, true};
  return {Ask(route, version, first, last), true};
}

int RangeConnection::Open(const Route& route) {
  server_ = std::make_unique<URL>(route.Server());
  return opener_.Open(*server_, route.Target(), *this);
}

void RangeConnection::HandleChanged(int handle) {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  handle_ = handle;
}

void RangeConnection::Shut() {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  shut_ = true;
  if (handle_ >= 0) shutdown(handle_, SHUT_RDWR);
}

bool RangeConnection::WasShut() {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  return shut_;
}

int RangeConnection::Ask(const Route& route, const FileOrigin& version, int64_t first,
                         int64_t last) {
  NetTcpSocket& socket = server_->Socket();
  answered_ = false;
  ResumeValues values;
  values.Resuming = true;
  values.ResumeSize = first;
  values.RangeEnd = last;
  values.Validator = version.Validator();
  const Request request = ComposeRequest(false, route, values, ConnectionUse::kKeepAlive);
  asked_last_ = last;
  if (socket.SendString(request.Text) != 0) return socket.LastError;
  ResponseHead head;
  ReadResponseHeaders(socket, head, nullptr);
  answered_ = head.StatusCode.Length() > 0;
  if (head.HeadersCut) return socket.LastError != 0 ? socket.LastError : kPeerClosed;
  if (head.StatusCode == "503" || head.StatusCode == "429") return kBusy;
  return Proves(head, version, first, last) ? 0 : kNotProven;
}
