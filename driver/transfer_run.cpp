#include "driver/transfer_run.h"

#include <csignal>
#include <cstdio>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/file_origin.h"
#include "driver/origin_check.h"
#include "driver/output_file.h"
#include "driver/request.h"
#include "driver/response.h"
#include "driver/run_outcome.h"
#include "driver/standard_streams.h"
#include "driver/tunnel.h"
#include "driver/stop_signal.h"
#include "url/url.h"

namespace {

// The server's name goes to the resolver, the target's (through a proxy)
// into the request line and the Host line.
bool HostNamesAreSendable(const CommandLine& values, const URL& server_url) {
  if (!IsSendableHostName(server_url.HostName)) return false;
  return values.ProxyText == "" || IsSendableHostName(URL(values.TargetText).HostName);
}

// The target URL as the file's record keeps it: without user information.
Estring OriginUrlText(const CommandLine& values, const URL& server_url) {
  if (values.ProxyText == "") return UrlTextWithoutUserInfo(server_url);
  URL target_url(values.TargetText);
  return UrlTextWithoutUserInfo(target_url);
}

// Once per run, before the body's first byte: from here on the file's bytes
// come from this answer's version. A header block that the stream cut brings
// no body and may hold cut values, so it is not recorded.
void RecordOrigin(const CommandLine& values, const URL& server_url, const ResponseValues& response,
                  const OutputFile& file) {
  if (response.HeadersCut) return;
  FileOrigin origin =
      OriginOfAnswer(response, file.Origin, file.Resuming, OriginUrlText(values, server_url));
  RecordFileOrigin(file.Descriptor(), origin);
}

// Connects, sends and reads the answer into the file. A failed connection or
// send skips the rest; the socket's LastError then tells the outcome.
void Exchange(const CommandLine& values, URL& server_url, StopWatchedSocket& watch,
              const Request& request, OutputFile& file, ResponseValues& response,
              RunOutcome& outcome) {
  // A stop signal that lands before the connection exists cannot shut it
  // down, so the flag is also looked at between the steps.
  if (StopRequested()) return;
  int opened = server_url.Open();
  // A failed connect or handshake closes the socket.
  watch.Follow(server_url.Handle);
  if (opened != 0) {
    ReportTlsFailure(server_url, opened, StopRequested(), outcome);
    return;
  }
  if (NeedsTunnel(values) && !OpenTunnel(server_url, URL(values.TargetText), outcome)) {
    watch.Follow(server_url.Handle);
    return;
  }
  if (StopRequested() || SendRequest(server_url, request) != 0) return;
  ReadResponseHeaders(server_url, response);
  // Headers cut by a stop signal say nothing about the server's answer.
  if (StopRequested()) return;
  if (response.HeaderTooLong) {
    outcome.Fail(Outcome::kResponseHeaderTooLong);
    return;
  }
  if (BodyIsDue(response, values.HeadOnly, file)) {
    RecordOrigin(values, server_url, response, file);
    TransferBody(server_url, file, values.Quiet, response, outcome, StopToken(StopRequested));
  } else if (response.HeadersCut) {
    // No line of its own: the report of the answer, if any, speaks for it.
    outcome.Fail(Outcome::kHeadersCut);
  }
  ReportResponse(server_url, file, response, outcome);
}

// What is only known once the exchange is over: a stop that came outside the
// body, a write error that only the close revealed, the socket's last error
// and bytes announced but never written.
void FinishOutcome(const URL& server_url, OutputFile& file, const ResponseValues& response,
                   RunOutcome& outcome) {
  if (StopRequested()) outcome.Fail(Outcome::kInterrupted);
  if (!CloseOutputFile(file, response.BytesWritten)) outcome.Fail(Outcome::kWriteFailed);
  outcome.WriteClosingLine(file.OutputName);
  if (server_url.LastError != 0 && server_url.LastError != -1) {
    outcome.Fail(Outcome::kSocketFailed);
  }
  if (response.BytesWritten < response.AnnouncedSize) outcome.Fail(Outcome::kBytesMissing);
}

Outcome Transfer(const CommandLine& values) {
  InstallStopHandlers();
  // A write past a file-size limit then fails like one on a full disk and is
  // reported, instead of ending the process with everything still unsaid.
  std::signal(SIGXFSZ, SIG_IGN);
  URL server_url(values.ProxyText != "" ? values.ProxyText : values.TargetText);
  StopWatchedSocket watch(server_url.Handle);
  WriteLine(server_url.HostName);
  if (server_url.LastError != 0) {
    server_url.PrintError("Initializing");
    return Outcome::kNoSocket;
  }
  WriteLine("initialized");
  if (!HostNamesAreSendable(values, server_url)) {
    WriteLine("Error: invalid host name");
    return Outcome::kInvalidHostName;
  }
  OutputFile file;
  file.OutputName = values.OutputName;
  if (!OpenOutputFile(values.TargetText, file)) return Outcome::kNoOutputFile;
  WriteLine("Getting " + MaskedUrlText(server_url));
  Request request;
  ComposeRequest(values, file, server_url, request);
  ResponseValues response;
  RunOutcome outcome;
  Exchange(values, server_url, watch, request, file, response, outcome);
  FinishOutcome(server_url, file, response, outcome);
  return outcome.Value();
}

}  // namespace

int RunTugline(int argc, const char* const* argv) {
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
