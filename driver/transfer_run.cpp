#include "driver/transfer_run.h"

#include <csignal>
#include <cstdio>

#include "driver/command_line.h"
#include "driver/output_file.h"
#include "driver/request.h"
#include "driver/response.h"
#include "driver/stop_signal.h"
#include "url/url.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNoSocket = 2;
constexpr int kExitNoOutputFile = 3;

void WriteLine(const Estring& line) { std::puts(line.Text()); }

// Connects, sends and reads the answer into the file. A failed connection or
// send skips the rest; the socket's LastError then tells the outcome.
void Exchange(const CommandLine& values, URL& server_url, const Request& request, OutputFile& file,
              ResponseValues& response) {
  // A stop signal that lands before the connection exists cannot shut it
  // down, so the flag is also looked at between the steps.
  if (StopRequested() || server_url.Open() != 0) return;
  if (StopRequested() || SendRequest(server_url, request) != 0) return;
  ReadResponseHeaders(server_url, response);
  // Headers cut by a stop signal say nothing about the server's answer.
  if (StopRequested()) return;
  if (BodyIsDue(response, values.HeadOnly, file)) {
    TransferBody(server_url, file, values.Quiet, response, StopFlag());
  }
  ReportResponse(server_url, file, response);
}

// Closes the file; a write error that only the close revealed is reported
// here, once, and counts like any refused write.
void CloseAndReport(OutputFile& file, ResponseValues& response) {
  if (CloseOutputFile(file, response.BytesWritten) || response.WriteFailed) return;
  WriteLine("Error: unable to write file " + file.OutputName);
  response.WriteFailed = true;
}

// A stop that came outside the body (while connecting or reading headers)
// still ends the run as interrupted.
void ReportStop(ResponseValues& response) {
  if (!StopRequested() || response.Interrupted) return;
  WriteLine("Error: transfer interrupted");
  response.Interrupted = true;
}

int ExitStatus(const URL& server_url, const ResponseValues& response) {
  bool socket_failed = server_url.LastError != 0 && server_url.LastError != -1;
  bool failed = socket_failed || response.BytesWritten < response.AnnouncedSize ||
                response.ReportedFailure || response.BodyIncomplete || response.WriteFailed ||
                response.HeadersIncomplete || response.Interrupted;
  return failed ? kExitFailure : kExitSuccess;
}

int Transfer(const CommandLine& values) {
  InstallStopHandlers();
  // A write past a file-size limit then fails like one on a full disk and is
  // reported, instead of ending the process with everything still unsaid.
  std::signal(SIGXFSZ, SIG_IGN);
  URL server_url(values.ProxyText != "" ? values.ProxyText : values.TargetText);
  StopWatchedSocket watch(server_url.Handle);
  WriteLine(server_url.HostName);
  if (server_url.LastError != 0) {
    server_url.PrintError("Initializing");
    return kExitNoSocket;
  }
  WriteLine("initialized");
  OutputFile file;
  file.OutputName = values.OutputName;
  if (!OpenOutputFile(values.TargetText, file)) return kExitNoOutputFile;
  WriteLine("Getting " + MaskedUrlText(server_url));
  Request request;
  ComposeRequest(values, file, server_url, request);
  ResponseValues response;
  Exchange(values, server_url, request, file, response);
  ReportStop(response);
  CloseAndReport(file, response);
  return ExitStatus(server_url, response);
}

}  // namespace

int RunTugline(int argc, const char* const* argv) {
  CommandLine values;
  ParseCommandLine(argc - 1, argv + 1, values);
  // Only the version line, so that a script can read it as it is.
  if (values.Mode == RunMode::kShowVersion) {
    WriteLine(kVersionLine);
    return kExitSuccess;
  }
  WriteLine(kBannerLine);
  WriteLine("");
  if (values.Mode == RunMode::kShowHelp) {
    WriteLine(kUsageLine);
    std::fputs(kOptionsText, stdout);
    return kExitSuccess;
  }
  if (values.TargetText == "") {
    WriteLine(kUsageLine);
    return kExitFailure;
  }
  return Transfer(values);
}
