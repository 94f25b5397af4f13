#include "driver/transfer_run.h"

#include <csignal>
#include <cstdio>
#include <optional>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/error_lines.h"
#include "driver/file_origin.h"
#include "driver/origin_check.h"
#include "driver/output_file.h"
#include "driver/redirect.h"
#include "driver/request.h"
#include "driver/response_head.h"
#include "driver/response_report.h"
#include "driver/run_outcome.h"
#include "driver/standard_streams.h"
#include "driver/stop_signal.h"
#include "driver/tunnel.h"
#include "net/socket_codes.h"
#include "url/url.h"

namespace {

// The server's name goes to the resolver, the target's (through a proxy)
// into the request line and the Host line.
bool HostNamesAreSendable(const URL& server_url, const URL& target_url) {
  return IsSendableHostName(server_url.HostName) && IsSendableHostName(target_url.HostName);
}

// Once per run, before the body's first byte: from here on the file's bytes
// come from this answer's version, and the record keeps the target URL
// without user information. A header block that the stream cut brings no
// body and may hold cut values, so it is not recorded.
void RecordOrigin(const URL& target_url, const ResponseHead& response, const OutputFile& file) {
  if (response.HeadersCut) return;
  FileOrigin origin =
      OriginOfAnswer(response, file.Origin, file.Resuming, UrlTextWithoutUserInfo(target_url));
  RecordFileOrigin(file.Descriptor(), origin);
}

// The requests of one run: the URL typed, then each redirect that -L follows.
struct Hops {
  int Followed = 0;         // redirects followed so far
  bool Redirected = false;  // the last answer is a redirect to follow
  Estring NextTarget;       // where it leads
};

// With -L, whether the answer is a redirect to follow; then nothing of it is
// written or reported. One too many, or one from https to http, ends the run
// with its closing line.
bool FollowsRedirect(const CommandLine& values, const CommandLine& hop_values,
                     const ResponseHead& response, RunOutcome& outcome, Hops& hops) {
  if (!values.FollowRedirects) return false;
  switch (NextRedirectStep(response, hops.Followed, values.TargetText, hop_values.TargetText,
                           hops.NextTarget)) {
    case RedirectStep::kFollow:
      hops.Redirected = true;
      return true;
    case RedirectStep::kTooMany:
      outcome.Fail(Outcome::kTooManyRedirects);
      return true;
    case RedirectStep::kRefusedDowngrade:
      outcome.Fail(Outcome::kRedirectDowngrade);
      return true;
    case RedirectStep::kNone:
      break;
  }
  return false;
}

// Connects, sends and reads the answer into the file. A failed connection or
// send skips the rest; the socket's LastError then tells the outcome. A
// redirect that -L follows ends the exchange after its header block.
// Returns the body's result when the answer's body went into the file.
std::optional<BodyResult> Exchange(const CommandLine& values, const CommandLine& hop_values,
                                   URL& server_url, const URL& target_url, StopWatchedSocket& watch,
                                   const Request& request, OutputFile& file, ResponseHead& response,
                                   RunOutcome& outcome, Hops& hops) {
  // A stop signal that lands before the connection exists cannot shut it
  // down, so the flag is also looked at between the steps.
  if (StopRequested()) return std::nullopt;
  int opened = server_url.Open();
  // A failed connect or handshake closes the socket.
  watch.Follow(server_url.Handle);
  if (opened != 0) {
    ReportTlsFailure(server_url, opened, StopRequested(), outcome);
    return std::nullopt;
  }
  if (NeedsTunnel(values, target_url) && !OpenTunnel(server_url, target_url, outcome)) {
    watch.Follow(server_url.Handle);
    return std::nullopt;
  }
  if (StopRequested() || SendRequest(server_url, request) != 0) return std::nullopt;
  ReadResponseHeaders(server_url, response);
  // Headers cut by a stop signal say nothing about the server's answer.
  if (StopRequested()) return std::nullopt;
  // A TLS failure is the report, not an answer without a status.
  if (response.HeadersCut && ReportTlsStreamFailure(server_url, outcome)) return std::nullopt;
  if (response.HeaderTooLong) {
    outcome.Fail(Outcome::kResponseHeaderTooLong);
    return std::nullopt;
  }
  if (FollowsRedirect(values, hop_values, response, outcome, hops)) return std::nullopt;
  std::optional<BodyResult> body;
  if (BodyIsDue(response, values.HeadOnly, file)) {
    RecordOrigin(target_url, response, file);
    body = TransferBody(server_url, file, PlanOfBody(response, values.Quiet),
                        StopToken(StopRequested));
    outcome.EndBody(body->End, file.OutputName);
  } else if (response.HeadersCut) {
    // No line of its own: the report of the answer, if any, speaks for it.
    outcome.Fail(Outcome::kHeadersCut);
  }
  ReportResponse(server_url, file, response, outcome);
  return body;
}

// A body that arrived whole can still leave the file short of the resource:
// a 206 that ends before the total it names, or before the recorded length.
// Its bytes stay, for the next run to resume from. A body cut short has its
// own report.
void CheckFileIsWhole(const URL& server_url, const OutputFile& file, const ResponseHead& response,
                      const BodyResult& body, RunOutcome& outcome) {
  bool body_whole =
      EndedCleanly(server_url.LastError) && body.BytesWritten >= response.AnnouncedSize;
  if (outcome.Failed() || !body_whole) return;
  int64_t held = (file.Resuming ? file.ResumeSize : 0) + body.BytesWritten;
  int64_t total = FullLengthOfAnswer(response, file.Origin, file.Resuming);
  if (total >= 0 && held < total) outcome.FailIncomplete(held, total);
}

// What is only known once the exchange is over: a stop that came outside the
// body, a write error that only the close revealed, a file still short of
// the resource, the socket's last error and bytes announced but never
// written.
void FinishOutcome(const URL& server_url, OutputFile& file, const ResponseHead& response,
                   const std::optional<BodyResult>& body, RunOutcome& outcome) {
  const int64_t written = body ? body->BytesWritten : 0;
  if (StopRequested()) outcome.Fail(Outcome::kInterrupted);
  if (!outcome.Failed()) ReportTlsStreamFailure(server_url, outcome);
  if (!CloseOutputFile(file, written)) outcome.Fail(Outcome::kWriteFailed);
  if (body) CheckFileIsWhole(server_url, file, response, *body, outcome);
  outcome.WriteClosingLine(file.OutputName);
  if (!EndedCleanly(server_url.LastError)) outcome.Fail(Outcome::kSocketFailed);
  if (written < response.AnnouncedSize) outcome.Fail(Outcome::kBytesMissing);
}

// What comes before a hop's "Getting" line: its socket was made and the host
// names its request carries can be sent. The first hop also writes the
// server's host line and "initialized" around the socket check and then
// opens the output file. False when the run ends here; outcome says why.
bool PrepareHop(const CommandLine& values, URL& server_url, const URL& target_url, bool first_hop,
                OutputFile& file, RunOutcome& outcome) {
  if (first_hop) WriteLine(server_url.HostName);
  if (server_url.LastError != 0) {
    server_url.PrintError("Initializing");
    outcome.Fail(Outcome::kNoSocket);
    return false;
  }
  if (first_hop) WriteLine("initialized");
  if (!HostNamesAreSendable(server_url, target_url)) {
    WriteErrorLine(ErrorLine::kInvalidHostName);
    outcome.Fail(Outcome::kInvalidHostName);
    return false;
  }
  if (first_hop && !OpenOutputFile(values.TargetText, file)) {
    outcome.Fail(Outcome::kNoOutputFile);
    return false;
  }
  return true;
}

// One request and its answer, on URL objects of its own, so that with -L
// the socket of one hop is closed before the next hop opens its own. Only
// the first hop writes a host line and "initialized": a later one starts at
// its "Getting" line, which names the server it speaks to, or (as for the
// first hop) the proxy, whose request line then names the new target.
// Returns true when the answer was a redirect to follow.
bool RunHop(const CommandLine& values, const Estring& target_text, StopWatchedSocket& watch,
            OutputFile& file, RunOutcome& outcome, Hops& hops) {
  const bool first_hop = hops.Followed == 0;
  CommandLine hop_values = values;
  hop_values.TargetText = target_text;
  URL server_url(values.ProxyText != "" ? values.ProxyText : target_text);
  watch.Follow(server_url.Handle);
  // Through a proxy the target is parsed once for the hop's host check,
  // tunnel and record; that URL never connects.
  std::optional<URL> proxied_target;
  if (values.ProxyText != "") proxied_target.emplace(target_text);
  const URL& target_url = proxied_target ? *proxied_target : server_url;
  if (!PrepareHop(values, server_url, target_url, first_hop, file, outcome)) {
    watch.Follow(-1);
    if (file.IsOpen()) CloseOutputFile(file, 0);
    return false;
  }
  // A later hop's URL is the server's text.
  Estring getting = "Getting " + MaskedUrlText(server_url);
  WriteLine(first_hop ? getting : ServerText(getting));
  Request request;
  ComposeRequest(hop_values, file, server_url, request);
  ResponseHead response;
  hops.Redirected = false;
  std::optional<BodyResult> body = Exchange(values, hop_values, server_url, target_url, watch,
                                            request, file, response, outcome, hops);
  if (!hops.Redirected) FinishOutcome(server_url, file, response, body, outcome);
  watch.Follow(-1);
  return hops.Redirected;
}

Outcome Transfer(const CommandLine& values) {
  InstallStopHandlers();
  // A write past a file-size limit then fails like one on a full disk and is
  // reported, instead of ending the process with everything still unsaid.
  std::signal(SIGXFSZ, SIG_IGN);
  StopWatchedSocket watch(-1);
  OutputFile file;
  file.OutputName = values.OutputName;
  RunOutcome outcome;
  Hops hops;
  Estring target_text = values.TargetText;
  while (RunHop(values, target_text, watch, file, outcome, hops)) {
    ++hops.Followed;
    target_text = hops.NextTarget;
  }
  return outcome.Value();
}

}  // namespace

int RunTugline(int argc, const char* const* argv) {
  // A reader that leaves (tugline URL | head) then fails a write with EPIPE
  // instead of ending the process: the console is dropped and the download
  // goes on, and an output file that is such a pipe is a write error.
  std::signal(SIGPIPE, SIG_IGN);
  // Unguarded, console text could land in the downloaded file: better no
  // run at all. Only a system without /dev/null gets here.
  if (!OpenClosedStandardDescriptors()) return ExitStatus(Outcome::kNoConsole);
  CommandLine values;
  ParseCommandLine(argc - 1, argv + 1, values);
  // Only the version line, so that a script can read it as it is.
  if (values.Mode == RunMode::kShowVersion) {
    WriteLine(kVersionLine);
    return ExitStatus(Outcome::kComplete);
  }
  WriteLine(kBannerLine);
  WriteLine("");
  if (values.Mode == RunMode::kShowHelp) {
    WriteLine(kUsageLine);
    std::fputs(kOptionsText, stdout);
    return ExitStatus(Outcome::kComplete);
  }
  if (values.TargetText == "") {
    WriteLine(kUsageLine);
    return ExitStatus(Outcome::kNoUrl);
  }
  return ExitStatus(Transfer(values));
}
