/*
 * Asks a server for byte ranges over a kept connection and judges whether an answer proves the
 * bytes wanted. Fetch and Walk both rely on Open to set server_ before Ask talks over it, though
 * Fetch tries a kept connection first. handle_ and shut_ are shared with the thread that calls
 * Shut and are touched only under handle_mutex_, while server_ and asked_last_ have no lock.
 */
#include "http/range_connection.h"

#include <sys/socket.h>

#include "http/origin_check.h"
#include "http/redirect.h"
#include "http/response_reader.h"
#include "net/socket_codes.h"

namespace {

// The length is checked beside Content-Range: for 1000..1999 it must be 1999 - 1000 + 1 = 1000.
bool Proves(const ResponseHead& head, const FileOrigin& version, int64_t first, int64_t last) {
  return head.StatusCode == "206" && !head.HeaderTooLong && !head.Chunked &&
         head.UnsupportedCoding.Length() == 0 && head.HasContentLength &&
         head.AnnouncedSize == last - first + 1 && head.ContentRangeTotal == version.Length &&
         FitsRecordedOrigin(head, version, first);
}

}  // namespace

RangeAnswer RangeConnection::Fetch(const Route& route, const FileOrigin& version, int64_t first,
                                   int64_t last) {
  // A connection kept from a target that was given up leads elsewhere.
  if (server_ && !LeadsTo(*server_, route.Server())) Close();
  if (server_) {
    RangeAnswer answer = Ask(route, version, first, last).Answer;
    // Only a failure without a status goes on to a new connection, as the server may have closed
    // the idle one; a 503 is returned as it is.
    if (answer.Code == 0 || answer.Status.Length() > 0) return answer;
  }
  // A Shut can also make the Ask above fail, and without this test the range would be asked for
  // again on a new connection.
  if (WasShut()) return {ConnectionOpener::kShut, false, ""};
  const int opened = Open(route);
  if (opened != 0) return {opened, true, ""};
  RangeAnswer answer = Ask(route, version, first, last).Answer;
  answer.Opened = true;
  return answer;
}

RangeWalk RangeConnection::Walk(const WalkRoutes& routes, const FileOrigin& version, int64_t first,
                                int64_t last) {
  RangeWalk walk;
  walk.Answer.Opened = true;
  Estring target = routes.TypedText();
  for (int followed = 0;; ++followed) {
    const Route route = routes.RouteTo(target);
    // The body of a redirect is never read: each hop has a connection of
    // its own.
    Close();
    if (WasShut()) {
      walk.Answer.Code = ConnectionOpener::kShut;
      return walk;
    }
    const int opened = Open(route);
    if (opened != 0) {
      walk.Answer.Code = opened;
      return walk;
    }
    const Asked asked = Ask(route, version, first, last);
    walk.Answer = asked.Answer;
    walk.Answer.Opened = true;
    // A cut header block is no redirect, so the loop ends and keeps Ask's code.
    const RedirectDecision next =
        NextRedirectStep(asked.Head, followed, routes.TypedText(), target);
    if (next.Step == RedirectStep::kNone) {
      if (walk.Answer.Code == 0) walk.Reached = route;
      walk.Redirected = followed > 0;
      return walk;
    }
    if (next.Step != RedirectStep::kFollow) {
      walk.Answer.Code = kNotProven;
      return walk;
    }
    target = next.NextTarget;
  }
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
  // shutdown wakes a blocked wait but does not free the descriptor; the lock holds back
  // HandleChanged, and with it the close, until the call is done.
  if (handle_ >= 0) shutdown(handle_, SHUT_RDWR);
}

bool RangeConnection::WasShut() {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  return shut_;
}

RangeConnection::Asked RangeConnection::Ask(const Route& route, const FileOrigin& version,
                                            int64_t first, int64_t last) {
  NetTcpSocket& socket = server_->Socket();
  ResumeValues values;
  values.Resuming = true;
  values.ResumeSize = first;
  values.RangeEnd = last;
  values.Validator = version.Validator();
  const Request request = ComposeRequest(false, route, values, ConnectionUse::kKeepAlive);
  // Set before the send, so AskedLast names this range even when the request fails.
  asked_last_ = last;
  Asked asked;
  if (socket.SendString(request.Text) != 0) {
    asked.Answer.Code = socket.LastError;
    return asked;
  }
  ReadResponseHeaders(socket, asked.Head, nullptr);
  const ResponseHead& head = asked.Head;
  asked.Answer.Status = head.StatusCode;
  if (head.HeadersCut) {
    // A LastError of 0 must not be passed on here, since 0 would read as a proven range.
    asked.Answer.Code = socket.LastError != 0 ? socket.LastError : kPeerClosed;
  } else if (head.StatusCode == "503" || head.StatusCode == "429") {
    asked.Answer.Code = kBusy;
  } else {
    asked.Answer.Code = Proves(head, version, first, last) ? 0 : kNotProven;
  }
  return asked;
}
