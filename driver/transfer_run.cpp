#include "driver/transfer_run.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "body/stop_token.h"
#include "console/console.h"
#include "console/error_lines.h"
#include "console/terminal_coding.h"
#include "console/terminal_size.h"
#include "driver/command_line.h"
#include "driver/download_run.h"
#include "driver/file_check.h"
#include "driver/list_run.h"
#include "driver/netrc_file.h"
#include "driver/run_clock.h"
#include "driver/standard_streams.h"
#include "driver/stop_signal.h"
#include "http/run_outcome.h"
#include "net/tls_session.h"

namespace {

// For the benchmark and the tests: which way the https data came, on standard
// error, outside the console's text and only when asked for.
void ReportTlsPath() {
  const char* wanted = std::getenv("TUGLINE_REPORT_TLS_PATH");
  if (wanted == nullptr || std::strcmp(wanted, "1") != 0) return;
  // After all of the console's text, which may share the descriptor (-o -,
  // or 2>&1).
  std::fflush(stdout);
  std::fprintf(stderr, "TLS path: %s\n", TlsPathName(LastTlsPath()));
}

void PrepareForDownloads(const Console& console) {
  InstallStopHandlers();
  if (console.OnTerminal()) WatchTerminalSize();
  // A write past a file-size limit then fails like one on a full disk and is
  // reported, instead of ending the process with everything still unsaid.
  std::signal(SIGXFSZ, SIG_IGN);
}

Outcome Transfer(Console& console, const CommandLine& values, const DigestValue& checksum,
                 const RunInputs& inputs) {
  PrepareForDownloads(console);
  SystemRunClock clock;
  RunCollaborators with{StopToken(StopRequested), &clock, &console};
  with.NetrcText = inputs.NetrcText;
  DownloadRun run(values, checksum, inputs.BodyDescriptor, with);
  Outcome outcome = run.Run();
  ReportTlsPath();
  return outcome;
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
  int body_descriptor = -1;
  bool body_to_terminal = false;
  if (values.Mode == RunMode::kDownload && BodyToStandardOutput(values)) {
    body_to_terminal = isatty(STDOUT_FILENO) == 1;
    body_descriptor = MoveConsoleToStandardError();
  }
  // The one console of the program, over descriptor 1 as it stands now.
  Console console(stdout, CodingOfEnvironment());
  // Only the version line, so that a script can read it as it is.
  if (values.Mode == RunMode::kShowVersion) {
    console.WriteLine(kVersionLine);
    return ExitStatus(Outcome::kComplete);
  }
  console.WriteLine(kBannerLine);
  console.WriteLine("");
  // Like a missing URL: what was typed asks for no download that can be made.
  if (values.Mode == RunMode::kUnknownOption) {
    // The word is outside text: a terminal sees its control bytes in visible form.
    console.WriteLine(console.ServerText(UnknownOptionLine(values.UnknownOption)));
    console.WriteLine(kUsageLine);
    return ExitStatus(Outcome::kNoUrl);
  }
  if (values.Mode == RunMode::kBadOptionValue) {
    console.WriteLine(console.ServerText(values.BadValueLine));
    console.WriteLine(kUsageLine);
    return ExitStatus(Outcome::kNoUrl);
  }
  if (values.Mode == RunMode::kShowHelp) {
    console.WriteLine(kUsageLine);
    console.WriteText(kOptionsText);
    return ExitStatus(Outcome::kComplete);
  }
  DigestValue checksum;
  if (!ReadChecksumOption(console, values, checksum)) return ExitStatus(Outcome::kNoUrl);
  // Read once, before anything is sent; each download looks its host up.
  NetrcFileText netrc;
  if (UsesNetrc(values)) {
    const Estring path = NetrcPath(values);
    netrc = ReadNetrcFile(path);
    if (!netrc.Read) {
      WriteErrorLine(console, ErrorLine::kUnreadableNetrc,
                     console.ServerText(path == "" ? Estring("~/.netrc") : path));
      return ExitStatus(Outcome::kNoUrl);
    }
  }
  const RunInputs inputs{body_descriptor, UsesNetrc(values) ? &netrc.Text : nullptr};
  if (IsListRun(values) && (values.TargetText != "" || values.ListFile != "")) {
    if (body_to_terminal) {
      WriteErrorLine(console, ErrorLine::kBodyToTerminal);
      return ExitStatus(Outcome::kNoUrl);
    }
    PrepareForDownloads(console);
    const int status = RunList(console, values, inputs);
    ReportTlsPath();
    return status;
  }
  if (values.TargetText == "") {
    console.WriteLine(kUsageLine);
    return ExitStatus(Outcome::kNoUrl);
  }
  // Body bytes would garble the terminal and could drive it.
  if (body_to_terminal) {
    WriteErrorLine(console, ErrorLine::kBodyToTerminal);
    return ExitStatus(Outcome::kNoUrl);
  }
  return ExitStatus(Transfer(console, values, checksum, inputs));
}
