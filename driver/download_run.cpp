#include "driver/download_run.h"

#include <chrono>
#include <ctime>
#include <optional>

#include "console/console.h"
#include "console/error_lines.h"
#include "driver/segmented_download.h"
#include "driver/update_run.h"
#include "file/file_origin.h"
#include "file/record_file.h"
#include "file/side_file.h"
#include "file/update_file.h"
#include "http/error_page.h"
#include "http/netrc.h"
#include "http/origin_check.h"
#include "http/request.h"
#include "http/response_reader.h"
#include "http/response_report.h"
#include "http/tls_report.h"
#include "http/tunnel.h"
#include "http/url_connection.h"
#include "net/handle_listener.h"
#include "net/socket_codes.h"
#include "url/url.h"

namespace {

// Once per run, before the body's first byte: from here on the file's bytes
// come from this answer's version, and its committed length grows with them.
// A header block that the stream cut brings no body and may hold cut values,
// so it is not recorded.
void RecordOrigin(const FileOrigin& version, const ResponseHead& response, OutputFile& file) {
  if (response.HeadersCut || !file.KeepsOrigin()) return;
  file.KeepRecord(version);
}

// The bytes the file asks for: the rest of a resumed one, of its recorded
// version; with last_byte, the last byte of one that its record shows
// whole (ConfirmsCompleteFile).
ResumeValues ResumeValuesOf(const OutputFile& file, bool last_byte) {
  ResumeValues resume;
  resume.Resuming = file.Resuming;
  resume.ResumeSize = file.ResumeSize;
  resume.Validator = file.Origin.Validator();
  if (last_byte && file.Resuming && file.ResumeSize == file.Origin.Length) --resume.ResumeSize;
  return resume;
}

}  // namespace

// What one hop works with: the target it asks for, its URLs, parsed once,
// the connection to its server, whose socket is made with the hop and tells
// the stop watch each new handle, the request, the answer's head and what
// became of its body.
struct Hop {
  // kept: taken over when it can carry the hop's request (CanCarryTo),
  // else left as it is.
  Hop(const Estring& target_text, Route urls, std::unique_ptr<URL>& kept)
      : TargetText(target_text),
        Urls(std::move(urls)),
        Reused(kept && !Urls.ThroughProxy() && CanCarryTo(*kept, Urls.Server())),
        Server(Reused ? std::move(kept) : std::make_unique<URL>(Urls.Server())) {}

  const Estring TargetText;  // as typed, or as a redirect gave it
  const Route Urls;
  const bool Reused;            // Server is connected already
  std::unique_ptr<URL> Server;  // the proxy, else the target
  Request Sent;
  ResponseHead Answer;
  // From the request's last byte to its answer's head, which tells how
  // long a further request waits for its answer: -1 when unknown.
  std::chrono::steady_clock::time_point Asked;
  int64_t AnswerWaitMicroseconds = -1;
  std::optional<BodyResult> Body;  // when the answer's body went into the file
  bool PageHeld = false;           // the answer's page was read whole (HeldPage)
  Estring NextTarget;              // where a redirect that -L follows leads
};

// What one hop came to: where a redirect that -L follows leads, or else how
// the attempt ended; and the body bytes it sent to standard output, which
// no later attempt can take back.
struct HopResult {
  std::optional<Estring> NextTarget;
  AttemptEnd End;
  int64_t Streamed = 0;
};

// What one attempt came to: the end of its last hop, and the body bytes
// its hops sent to standard output.
struct AttemptResult {
  AttemptEnd End;
  int64_t Streamed = 0;
};

// How the exchange of a hop ended; whether a body went into the file is
// Hop::Body.
enum class HopEnd {
  kDone,      // the attempt ends with what this hop brought
  kRedirect,  // a redirect that -L follows, to Hop::NextTarget
  kUpdate,    // with --update, the answer shows a new version to fetch beside the file
};

// The first connection's failure, else the one that cut the body (a
// further connection's, for segments): a segment reset or timed out is worth
// another attempt as a whole body is.
int DownloadRun::FailureCodeOf(const Hop& hop) const {
  const int code = hop.Server->FailureCode();
  if (!EndedCleanly(code) || !hop.Body || !IsSocketEnd(hop.Body->End)) return code;
  return hop.Body->SocketCode;
}

// Every end of a body takes this one route, a cut by the server's close and
// one by a reset alike: its outcome is recorded here, the close's line at
// once, a failed socket's at the run's end, as a failed connect's is. Over
// TLS a failed stream is the session's failure, with its reason.
void DownloadRun::NoteBodyEnd(const Hop& hop) {
  const BodyResult& body = *hop.Body;
  const Estring tls_reason =
      IsSocketEnd(body.End) ? TlsStreamFailureReason(hop.Server->Socket()) : Estring("");
  if (tls_reason.Length() > 0) {
    outcome_.FailTlsStream(tls_reason);
  } else {
    outcome_.EndBody(console_, body, file_.OutputName);
  }
}

AttemptEnd DownloadRun::EndOf(const Hop& hop) const {
  return AttemptEndOf(outcome_.Value(), FailureCodeOf(hop), hop.Answer);
}

// With -L, what the answer asks of the run: kNone without -L. A redirect to
// follow sets hop.NextTarget; one too many, or one from https to http, is
// recorded in the outcome, and the run ends with its closing line.
RedirectStep DownloadRun::RedirectStepOf(Hop& hop) {
  if (!options_.FollowRedirects) return RedirectStep::kNone;
  const RedirectDecision decision =
      NextRedirectStep(hop.Answer, redirects_followed_, options_.TargetText, hop.TargetText);
  const RedirectStep step = decision.Step;
  if (step == RedirectStep::kFollow) hop.NextTarget = decision.NextTarget;
  if (step == RedirectStep::kTooMany) outcome_.Fail(Outcome::kTooManyRedirects);
  if (step == RedirectStep::kRefusedDowngrade) outcome_.Fail(Outcome::kRedirectDowngrade);
  return step;
}

// Connects, sends and reads the answer into the file. A failed connection or
// send skips the rest; the socket's LastError then tells the outcome.
HopEnd DownloadRun::Exchange(Hop& hop) {
  if (!Connect(hop)) return HopEnd::kDone;
  if (stop_.Requested() || SendRequest(console_, hop.Server->Socket(), hop.Sent) != 0)
    return HopEnd::kDone;
  hop.Asked = std::chrono::steady_clock::now();
  return TakeAnswer(hop);
}

// Opens the connection to the server and, to an https target through a
// proxy, the tunnel. False when the run ends here.
bool DownloadRun::Connect(Hop& hop) {
  // A stop signal that lands before the connection exists cannot shut it
  // down, so the flag is also looked at between the steps.
  if (stop_.Requested()) return false;
  if (hop.Reused) return true;
  int opened = opener_.Open(*hop.Server, hop.Urls.Target());
  if (opened != 0) {
    outcome_.Fail(ReportTlsFailure(console_, hop.Server->Socket(), opened, stop_.Requested()));
    return false;
  }
  if (!NeedsTunnel(hop.Urls)) return true;
  const TunnelResult tunnel = OpenTunnel(console_, *hop.Server, hop.Urls.Target(), stop_);
  outcome_.Fail(tunnel.Failure);
  return tunnel.Open;
}

// The answer, from its header block to its report. A redirect that -L
// follows ends it after its header block.
HopEnd DownloadRun::TakeAnswer(Hop& hop) {
  NetTcpSocket& server = hop.Server->Socket();
  ResponseHead& response = hop.Answer;
  ReadResponseHeaders(server, response, &console_);
  hop.AnswerWaitMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - hop.Asked)
                                   .count();
  // Headers cut by a stop signal say nothing about the server's answer.
  if (stop_.Requested()) return HopEnd::kDone;
  // A block that ran out of time ends the answer: reading on would take as
  // long again.
  if (response.HeadersCut && IsWaitCut(server.LastError)) return HopEnd::kDone;
  // A TLS failure or cut is the report, not an answer without a status.
  if (response.HeadersCut) {
    const Outcome cut = ReportCutTlsHead(console_, server, response);
    outcome_.Fail(cut);
    if (cut != Outcome::kComplete) return HopEnd::kDone;
  }
  if (response.HeaderTooLong) {
    outcome_.Fail(Outcome::kResponseHeaderTooLong);
    return HopEnd::kDone;
  }
  const RedirectStep redirect = RedirectStepOf(hop);
  if (redirect == RedirectStep::kFollow) return HopEnd::kRedirect;
  // A redirect that is not followed fails the run: nothing of it is written.
  if (redirect != RedirectStep::kNone) return HopEnd::kDone;
  const bool due = BodyIsDue(response, options_.HeadOnly, file_);
  DropStaleUpdate(response, due);
  // A kept-alive connection stays for the next download when the page is
  // read whole by its length; any other page is read to the stream's end:
  // the server, told that no request follows, closes after it.
  std::optional<HeldPage> page;
  if (keep_alive_ && !due && CanHoldPage(response, options_.HeadOnly)) {
    page.emplace(server, response);
    hop.PageHeld = page->Whole();
  } else if (keep_alive_ && !due) {
    EndRequests(*hop.Server);
  }
  if (due && HasUnsupportedCoding(response)) {
    // Its bytes are not the resource's until the coding is undone.
    WriteErrorLine(console_, ErrorLine::kUnsupportedCoding,
                   console_.ServerText(response.UnsupportedCoding));
    outcome_.Fail(Outcome::kUnsupportedCoding);
    return HopEnd::kDone;
  }
  if (due && !file_.IsOpen() && !OpenFileForBody()) return HopEnd::kDone;
  if (due) {
    // The record keeps the typed URL without user information: the target
    // of a redirect may be a signed link that holds a token and expires.
    const FileOrigin version =
        OriginOfAnswer(response, file_.Origin, file_.Resuming,
                       UrlTextWithoutUserInfo(ParsedUrl(options_.TargetText)));
    RecordOrigin(version, response, file_);
    if (watcher_ != nullptr && version.Length >= 0) watcher_->FullLengthKnown(version.Length);
    // Nothing is read back from standard output (-o -), so its bytes go
    // unchecked; --checksum is refused with it.
    if (!BodyToStandardOutput(options_)) check_->ExpectDigestsOf(response);
    hop.Body = TakeBody(hop, version);
    NoteFacts(hop, version);
    NoteBodyEnd(hop);
  } else if (response.HeadersCut) {
    // No line of its own: the report of the answer, if any, speaks for it.
    outcome_.Fail(Outcome::kHeadersCut);
  }
  if (!due && SettleCompleteFile(response)) return HopEnd::kDone;
  if (!due && UpdateIsDue(response)) return HopEnd::kUpdate;
  outcome_.Fail(ReportResponse(console_, page ? *page : server, file_, response));
  ReportRefusedCredentials(hop);
  return HopEnd::kDone;
}

// A 401 or a 403 to a request that carried credentials of --header or a
// netrc file: the server refused them, which no later attempt mends
// (WorthAnotherAttempt). The line names their kind, never their value. The
// URL's own credentials alone keep the report they always had.
void DownloadRun::ReportRefusedCredentials(const Hop& hop) const {
  const Estring& status = hop.Answer.StatusCode;
  const Estring& kinds = hop.Sent.CredentialKinds;
  if ((status != "401" && status != "403") || kinds == "" || kinds == "URL") return;
  console_.WriteLine("The server refused the credentials sent (" + hop.Sent.CredentialKinds + ")");
}

// The first body of the run tells whether it resumed an earlier one.
void DownloadRun::NoteFacts(const Hop& hop, const FileOrigin& version) {
  if (facts_.BytesWritten == 0 && facts_.ResumedFrom < 0 && file_.Resuming) {
    facts_.ResumedFrom = file_.ResumeSize;
  }
  facts_.BytesWritten += hop.Body->BytesWritten;
  facts_.Validator = version.Validator();
}

// With --connections the body may come in segments; otherwise, or when the
// answer or the server allows none, on this connection alone. A limited rate
// keeps to one connection: more would only share the same allowance. A
// server that ignores ranges sends the whole version to a resumed request:
// the bytes the file holds are read past, on this connection, as no other
// would get a range from it.
BodyResult DownloadRun::TakeBody(Hop& hop, const FileOrigin& version) {
  NetTcpSocket& server = hop.Server->Socket();
  const int64_t read_past = BytesToReadPast(hop.Answer, file_);
  if (read_past > 0) {
    console_.WriteLine("The server ignores ranges: reading past the " +
                       Estring::FromNumber(read_past) + " bytes the file holds");
  }
  if (read_past == 0 && options_.Connections > 1 && options_.LimitRate == 0) {
    const SegmentedRequest request{options_.Connections,
                                   options_.Quiet,
                                   stop_,
                                   &console_,
                                   opener_,
                                   share_,
                                   options_.FollowRedirects ? &routes_ : nullptr,
                                   redirects_followed_ > 0};
    std::optional<SegmentedResult> segmented =
        TransferInSegments({hop.Urls, server, hop.Answer, version, hop.AnswerWaitMicroseconds},
                           file_, request, std::move(side_files_));
    if (segmented) {
      // The download closed the first connection: its failure is among
      // those of the connections.
      if (IsSocketEnd(segmented->Body.End)) segmented->Body.SocketCode = segmented->SocketFailure;
      if (segmented->VersionRefused) {
        console_.WriteLine("Could not resume transfer");
        outcome_.Fail(Outcome::kResumeRefused);
      }
      return segmented->Body;
    }
  }
  BodyPlan plan = PlanOfBody(hop.Answer, options_.Quiet);
  plan.MaxBytesPerSecond = options_.LimitRate;
  plan.SharedLimit = shared_rate_;
  plan.Stop = stop_;
  plan.Observer = &*check_;
  plan.ReadPast = read_past;
  return TransferBody(console_, server, file_, plan);
}

// A body that arrived whole can still leave the file short of the resource:
// a 206 that ends before the total it names, or before the recorded length.
// Its bytes stay, for the next run to resume from. A body cut short has its
// own report.
void DownloadRun::CheckFileIsWhole(const Hop& hop) {
  const NetTcpSocket& server = hop.Server->Socket();
  const ResponseHead& response = hop.Answer;
  const int64_t written = hop.Body->BytesWritten;
  bool body_whole =
      EndedCleanly(server.LastError) && !FewerThanAnnounced(response, BodyBytesTaken(*hop.Body));
  if (outcome_.Failed() || !body_whole) return;
  int64_t held = (file_.Resuming ? file_.ResumeSize : 0) + written;
  int64_t total = FullLengthOfAnswer(response, file_.Origin, file_.Resuming);
  if (total >= 0 && held < total) outcome_.FailIncomplete(held, total);
  // Bytes past the total cannot be the resource's; they are kept for the
  // person to look at, and no later run resumes such a file.
  if (total >= 0 && held > total) outcome_.FailTooLong(held, total);
}

// With --checksum a resumed request that gets no rest (a 416, or a 200 of
// a server that ignores ranges) asks whether the file is whole already: it
// is when its digest as it stands is the one expected, and then nothing is
// downloaded. When the file's record and a 416 show it whole
// (ConfirmsCompleteFile), its digest decides as well. Otherwise the answer
// is reported as it always was. True when the run ends here.
bool DownloadRun::SettleCompleteFile(const ResponseHead& response) {
  if (!check_->HasChecksum() || options_.HeadOnly || !file_.Resuming) return false;
  const bool whole_by_record = ConfirmsCompleteFile(response, file_.Origin, file_.ResumeSize);
  if (!CarriesNoRestOfResumedFile(response) && !whole_by_record) return false;
  const FileVerdict verdict = check_->Verify(file_.ResumeSize);
  if (verdict != FileVerdict::kVerified && !whole_by_record) return false;
  facts_.ChecksumVerified = verdict == FileVerdict::kVerified;
  if (verdict == FileVerdict::kVerified) {
    console_.WriteLine("The file is already complete");
    outcome_.Settle(Outcome::kAlreadyComplete);
  }
  outcome_.Fail(check_->Report(console_, verdict, file_.OutputName));
  return true;
}

// With --update a resumed file, complete or not, whose answer shows that
// the server has another version gets that version beside it instead of the
// refusal. A HEAD request leaves the file as it is.
bool DownloadRun::UpdateIsDue(const ResponseHead& response) const {
  return options_.Update && !options_.HeadOnly && file_.Resuming && file_.KeepsOrigin() &&
         ShowsChangedOrigin(response, file_.Origin);
}

// With --update, an answer whose body goes into the file, or that shows the
// file complete, is of the file's own version: an update file left by an
// earlier run is of a version the server no longer has.
void DownloadRun::DropStaleUpdate(const ResponseHead& response, bool due) {
  if (!options_.Update || options_.HeadOnly || !file_.KeepsOrigin()) return;
  if (due || (file_.Resuming && ConfirmsCompleteFile(response, file_.Origin, file_.ResumeSize))) {
    RemoveUpdateFile(file_.OutputName);
  }
}

// The new version comes on a connection of its own, through the same
// proxy, redirects and retries, while the file stays open: its lock keeps
// any other run away from the file and from its update file until the
// rename. The old file's prefix is not hashed further.
void DownloadRun::RunUpdate(Hop& hop) {
  hop.Server.reset();
  check_->Abandon();
  RunCollaborators with{stop_, &clock_, &console_, share_};
  with.SharedRate = shared_rate_;
  with.NetrcText = netrc_text_;
  const UpdateEnd update = UpdateBeside({options_, checksum_, with, file_.OutputName}, hop.Answer);
  CloseFile(0, false);
  facts_ = update.Facts;
  update_outcome_ = update.Value;
}

// A body that arrived whole, of a run that has not failed, is checked
// against the digests expected; any other body leaves the file unchecked.
// The file is still open: its hashers read it through their own
// descriptors, which must not outlive it.
FileVerdict DownloadRun::VerifyFile(const Hop& hop) {
  if (!hop.Body || hop.Body->End != BodyEnd::kComplete || outcome_.Failed()) {
    check_->Abandon();
    return FileVerdict::kNothingToCheck;
  }
  return check_->Verify((file_.Resuming ? file_.ResumeSize : 0) + hop.Body->BytesWritten);
}

// What is only known once the exchange is over: a stop that came outside the
// body, a write error that only the close revealed, a file still short of
// the resource, the socket's last error and bytes announced but never
// written; and, for a file left whole, the side files that are spent.
void DownloadRun::FinishOutcome(const Hop& hop) {
  const NetTcpSocket& server = hop.Server->Socket();
  const int64_t written = hop.Body ? hop.Body->BytesWritten : 0;
  const int64_t taken = hop.Body ? BodyBytesTaken(*hop.Body) : 0;
  if (stop_.Requested()) outcome_.Fail(Outcome::kInterrupted);
  if (!outcome_.Failed()) outcome_.Fail(ReportTlsStreamFailure(console_, server));
  const FileVerdict verdict = VerifyFile(hop);
  facts_.ChecksumVerified = verdict == FileVerdict::kVerified;
  // A body cut short is synced at once: another attempt, or the next run,
  // resumes from what is on disk.
  const bool whole = hop.Body && hop.Body->End == BodyEnd::kComplete && !outcome_.Failed();
  if (!CloseFile(written, whole)) outcome_.Fail(Outcome::kWriteFailed);
  if (hop.Body) CheckFileIsWhole(hop);
  if (!EndedCleanly(FailureCodeOf(hop))) outcome_.FailSocket(FailureCodeOf(hop));
  outcome_.WriteClosingLine(console_, file_.OutputName);
  if (FewerThanAnnounced(hop.Answer, taken)) outcome_.Fail(Outcome::kBytesMissing);
  if (!outcome_.Failed()) outcome_.Fail(check_->Report(console_, verdict, file_.OutputName));
  // Once the file is whole, however its bytes came, side files of an
  // earlier run with --connections that it holds or that are of another
  // version would only wait to be spliced into a later version of it.
  // A caller that found none has nothing for the run to look for, unless
  // the run's own segments made some, nor a record file, unless the run's
  // own record went into one.
  const bool sides_possible = !no_side_files_ || options_.Connections > 1;
  if (!outcome_.Failed() && !options_.HeadOnly && file_.KeepsOrigin()) {
    if (sides_possible) {
      RemoveSpentSideFiles(file_.OutputName);
    } else if (file_.RecordBeside()) {
      RemoveRecordFile(file_.OutputName);
    }
  }
}

// What comes before a hop's "Getting" line: its socket was made and the host
// names its request carries can be sent (the server's goes to the resolver,
// the target's, through a proxy, into the request line and the Host line).
// The first hop also writes the server's host line and "initialized" around
// the socket check and then opens the output file. False when the run ends
// here; the outcome says why.
bool DownloadRun::PrepareHop(Hop& hop) {
  if (FirstHopOfRun()) console_.WriteLine(hop.Server->HostName);
  if (hop.Server->Socket().LastError != 0) {
    hop.Server->Socket().PrintError("Initializing");
    outcome_.Fail(Outcome::kNoSocket);
    return false;
  }
  if (FirstHopOfRun()) console_.WriteLine("initialized");
  if (!IsSendableHostName(hop.Urls.Server().HostName) ||
      !IsSendableHostName(hop.Urls.Target().HostName)) {
    WriteErrorLine(console_, ErrorLine::kInvalidHostName);
    outcome_.Fail(Outcome::kInvalidHostName);
    return false;
  }
  if (FirstHop() && !OpenFile()) {
    outcome_.Fail(Outcome::kNoOutputFile);
    return false;
  }
  // A HEAD request leaves the file as it is.
  if (FirstHop() && !options_.HeadOnly && !DropBytesNotOnDisk()) {
    outcome_.Fail(Outcome::kWriteFailed);
    return false;
  }
  if (FirstHop() && options_.Connections > 1 && !no_side_files_) {
    AbsorbedSideFiles absorbed = AbsorbSideFiles(file_);
    file_.ResumeSize = absorbed.ResumeSize;
    side_files_ = std::move(absorbed.Kept);
  }
  // The file's prefix is hashed while the request is on its way.
  if (!FirstHop()) return true;
  const Outcome hashing = check_->FileOpened(console_, file_);
  outcome_.Fail(hashing);
  return hashing == Outcome::kComplete;
}

// The bytes past the file's committed length go before the request; a
// record that claimed more than the file holds is said to be wrong first.
bool DownloadRun::DropBytesNotOnDisk() {
  if (file_.WrongCommitted() >= 0 && file_.FoundSize() > file_.ResumeSize) {
    console_.WriteLine(
        "The record of " + file_.OutputName + " says " +
        Estring::FromNumber(file_.WrongCommitted()) + " bytes are on disk, but the file holds " +
        Estring::FromNumber(file_.FoundSize()) + ": downloading it again from the start");
  }
  if (DropUncommittedBytes(file_)) return true;
  WriteErrorLine(console_, ErrorLine::kUnableToWrite, file_.OutputName);
  return false;
}

// A whole body's last sync may wait for a batch: the file is handed to it.
bool DownloadRun::CloseFile(int64_t written, bool whole) {
  file_.DeferLastSync = last_syncs_ != nullptr && whole;
  const bool closed = CloseOutputFile(file_, written);
  if (last_syncs_ != nullptr && file_.PendingCommit() >= 0) {
    last_syncs_->Add(file_.OutputName, file_.PendingCommit());
  }
  return closed;
}

// Standard output is named as such in the messages about it.
bool DownloadRun::OpenFile() {
  if (MayLeaveFileForBody() && LeaveOutputFileForBody(options_.TargetText, file_)) return true;
  const bool opened = BodyToStandardOutput(options_)
                          ? OpenOutputDescriptor(body_descriptor_, "standard output", file_)
                          : OpenOutputFile(options_.TargetText, file_);
  if (!opened) WriteFileNotOpenedLine(file_.Busy());
  return opened;
}

// busy: another download holds the file's lock.
void DownloadRun::WriteFileNotOpenedLine(bool busy) const {
  WriteErrorLine(console_, busy ? ErrorLine::kOutputBusy : ErrorLine::kUnableToCreate,
                 file_.OutputName);
}

// A file left for its body is a fresh one: nothing to hash before it, no
// side file to take up, and not standard output.
bool DownloadRun::MayLeaveFileForBody() const {
  return file_for_body_only_ && !BodyToStandardOutput(options_) && !options_.HeadOnly &&
         !check_->HasChecksum() && (no_side_files_ || options_.Connections == 1);
}

// The file left for the body is made now. One that another run made
// meanwhile is not the fresh file that the request asked a body for.
bool DownloadRun::OpenFileForBody() {
  const bool opened =
      CreateOutputFile(file_) || (!file_.Busy() && OpenOutputFile(options_.TargetText, file_));
  if (opened && !file_.Resuming) {
    outcome_.Fail(check_->FileOpened(console_, file_));
    return true;
  }
  const bool busy = file_.Busy() || file_.IsOpen();
  if (file_.IsOpen()) CloseOutputFile(file_, 0);
  WriteFileNotOpenedLine(busy);
  outcome_.Fail(Outcome::kNoOutputFile);
  return false;
}

Credentials DownloadRun::CredentialsOfTypedUrl(const CommandLine& options,
                                               const std::string* netrc_text) {
  Credentials credentials;
  credentials.Headers = options.Headers;
  const ParsedUrl typed(options.TargetText);
  if (netrc_text != nullptr && typed.UserInfo == "") {
    credentials.NetrcUserInfo = NetrcUserInfo(FindNetrcLogin(*netrc_text, typed.HostName));
  }
  return credentials;
}

// A later hop's URL is the server's text. A kept connection is named by the
// hop's own URL, not by that of the download it served before.
void DownloadRun::WriteGettingLine(const Hop& hop) const {
  Estring getting = "Getting " + MaskedUrlText(hop.Urls.Server());
  console_.WriteLine(FirstHop() ? getting : console_.ServerText(getting));
}

// One request and its answer, on a connection of its own, so that with -L
// the socket of one hop is closed before the next hop opens its own. Only
// the first hop writes a host line and "initialized": a later one starts at
// its "Getting" line, which names the server it speaks to, or (as for the
// first hop) the proxy, whose request line then names the new target.
HopResult DownloadRun::RunHop(const Estring& target_text) {
  std::unique_ptr<URL> none;
  Hop hop(target_text, routes_.RouteTo(target_text), FirstHopOfRun() ? kept_ : none);
  hop.Server->Socket().SetHandleListener(&watch_);
  HopResult result;
  if (!PrepareHop(hop)) {
    check_->Abandon();
    if (file_.IsOpen()) CloseFile(0, false);
    result.End = EndOf(hop);
    return result;
  }
  WriteGettingLine(hop);
  hop.Sent = ComposeRequest(options_.HeadOnly, hop.Urls,
                            ResumeValuesOf(file_, asks_last_byte_ && !options_.HeadOnly),
                            keep_alive_ ? ConnectionUse::kKeepAlive : ConnectionUse::kClose);
  const HopEnd end = Exchange(hop);
  if (end == HopEnd::kUpdate) {
    RunUpdate(hop);
    return result;
  }
  if (hop.Body && BodyToStandardOutput(options_)) result.Streamed = hop.Body->BytesWritten;
  if (end == HopEnd::kRedirect) {
    result.NextTarget = hop.NextTarget;
    return result;
  }
  FinishOutcome(hop);
  result.End = EndOf(hop);
  if (MayServeAnother(hop)) reusable_ = std::move(hop.Server);
  return result;
}

// The run's stop watch outlives the run no more than it follows the socket.
std::unique_ptr<URL> DownloadRun::TakeReusable() {
  if (reusable_) {
    reusable_->Socket().SetHandleListener(nullptr);
    watch_.Follow(-1);
  }
  return std::move(reusable_);
}

// A connection of a hop straight to the server that the run was asked for,
// whose answer's body, or page (HeldPage), was read to the end that its
// length names, may serve another download of the same origin.
bool DownloadRun::MayServeAnother(const Hop& hop) const {
  const bool body_read = !outcome_.Failed() && hop.Body && hop.Body->End == BodyEnd::kComplete &&
                         LeavesConnectionOpen(hop.Answer, BodyBytesTaken(*hop.Body));
  return keep_alive_ && FirstHop() && options_.Connections == 1 && (body_read || hop.PageHeld) &&
         !hop.Urls.ThroughProxy() && hop.Server->Socket().Handle >= 0;
}

AttemptResult DownloadRun::RunAttempt() {
  check_.emplace(checksum_, update_of_);
  redirects_followed_ = 0;
  AttemptResult attempt;
  Estring target_text = options_.TargetText;
  for (;;) {
    HopResult hop = RunHop(target_text);
    attempt.Streamed += hop.Streamed;
    if (!hop.NextTarget) {
      attempt.End = hop.End;
      return attempt;
    }
    ++redirects_followed_;
    target_text = *hop.NextTarget;
  }
}

// After the attempt's own closing lines: the wait, announced on its line,
// which a stop signal cuts. A server that asks for a longer wait than the
// program makes ends the run instead. False when the run ends here.
bool DownloadRun::WaitBeforeAttempt(int attempts_made, const AttemptEnd& last) {
  int64_t seconds = BackoffSeconds(attempts_made);
  const int64_t asked = AskedWaitSeconds(last, clock_.Now());
  if (asked > kMaxRetryAfterSeconds) {
    // Digits past any count are shown as the server sent them.
    WriteRetryTooLateLine(
        console_, asked == kRetryAfterBeyondCount ? last.RetryAfter : Estring::FromNumber(asked),
        kMaxRetryAfterSeconds);
    return false;
  }
  if (asked >= 0) seconds = asked;
  console_.WriteLine("Retrying in " + Estring::FromNumber(seconds) + " s (attempt " +
                     Estring::FromNumber(attempts_made + 1) + " of " +
                     Estring::FromNumber(Attempts()) + ")");
  console_.ShowBeforeWait();
  if (clock_.WaitUnlessStopped(seconds * 1000)) return true;
  outcome_ = RunOutcome();
  outcome_.Fail(Outcome::kInterrupted);
  outcome_.WriteClosingLine(console_, file_.OutputName);
  return false;
}

// A later attempt starts again from the typed URL with an outcome of its
// own, and opens the file anew, so that it resumes from what the attempts
// before it wrote.
Outcome DownloadRun::Run() {
  for (;;) {
    const AttemptResult attempt = RunAttempt();
    // The run of the update file made its own attempts.
    if (update_outcome_) return *update_outcome_;
    facts_.SocketCode = attempt.End.SocketError;
    ++attempts_made_;
    if (attempts_made_ == Attempts() || stop_.Requested()) break;
    // Bytes that went to standard output cannot be taken back or resumed: a
    // second attempt would send the body again after them.
    if (attempt.Streamed > 0) break;
    if (!WorthAnotherAttempt(attempt.End)) break;
    // A connection that an error page left open serves no later attempt,
    // which opens its own: it is not held through the wait.
    reusable_.reset();
    if (!WaitBeforeAttempt(attempts_made_, attempt.End)) break;
    outcome_ = RunOutcome();
  }
  return outcome_.Value();
}
