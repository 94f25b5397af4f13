#include "http/response_report.h"

#include <cstdlib>

#include "body/body_receive.h"
#include "console/console_buffer.h"
#include "console/error_lines.h"
#include "file/file_origin.h"
#include "http/origin_check.h"
#include "http/response_head.h"

namespace {

// The status line's words and the error body's lines up to an empty one.
Outcome ReportHttpError(Console& console, NetTcpSocket& server, const ResponseHead& head) {
  WriteHttpErrorLine(console, head.StatusCode, head.ReasonText);
  Estring line;
  int length;
  for (;;) {
    FlushBeforeRead(server, true, console.Buffer());
    length = ReadResponseLine(server, line);
    if (length <= 0) break;
    console.WriteLine(console.ServerText(line));
  }
  return length == NetTcpSocket::kLineTooLong ? Outcome::kResponseHeaderTooLong
                                              : Outcome::kHttpError;
}

// "Could not resume transfer", and the line on a changed server file when
// the answer shows one, the same for a 200, a 206 and a 416. A 200 that shows none is a server that
// ignores ranges without proof that its bytes are the file's version (no validator of the file's,
// or a file longer than the version), which its line says.
Outcome ReportRefusedResumption(Console& console, const OutputFile& file,
                                const ResponseHead& head) {
  console.WriteLine("Could not resume transfer");
  if (ShowsChangedOrigin(head, file.Origin)) {
    console.WriteLine(
        "The file on the server has changed; use --update to download the new version, or remove " +
        file.OutputName);
    return Outcome::kServerFileChanged;
  }
  if (head.StatusCode == "200" && !head.HeadersCut) {
    console.WriteLine("The server answered 200 to a range request");
  }
  return Outcome::kResumeRefused;
}

}  // namespace

Outcome ReportResponse(Console& console, NetTcpSocket& server, const OutputFile& file,
                       const ResponseHead& head) {
  Outcome found = Outcome::kComplete;
  bool complete = file.Resuming && ConfirmsCompleteFile(head, file.Origin, file.ResumeSize);
  if (complete) {
    console.WriteLine("The file is already complete");
    found = Outcome::kAlreadyComplete;
  } else if (head.StatusCode[0] != '2') {
    found = ReportHttpError(console, server, head);
  }
  if (file.Resuming && std::strtod(head.HttpVersion.Text(), nullptr) < 1.1) {
    console.WriteLine("Server does not support HTTP 1.1");
  }
  if (file.Resuming && !complete && !ResumedAnswerFits(head, file)) {
    const Outcome refused = ReportRefusedResumption(console, file, head);
    if (found == Outcome::kComplete) found = refused;
  }
  return found;
}
