#include "http/response_report.h"

#include <cstdlib>

#include "body/body_receive.h"
#include "console/console.h"
#include "console/console_buffer.h"
#include "console/error_lines.h"
#include "file/file_origin.h"
#include "http/origin_check.h"
#include "http/response_head.h"

namespace {

// The status line's words and the error body's lines up to an empty one.
Outcome ReportHttpError(NetTcpSocket& server, const ResponseHead& head) {
  WriteHttpErrorLine(StandardConsole(), head.StatusCode, head.ReasonText);
  Estring line;
  int length;
  for (;;) {
    FlushBeforeRead(server, true, StandardConsole().Buffer());
    length = ReadResponseLine(server, line);
    if (length <= 0) break;
    WriteLine(ServerText(line));
  }
  return length == NetTcpSocket::kLineTooLong ? Outcome::kResponseHeaderTooLong
                                              : Outcome::kHttpError;
}

// "Could not resume transfer", and the line on a changed server file when
// the answer shows one.
Outcome ReportRefusedResumption(const OutputFile& file, const ResponseHead& head) {
  WriteLine("Could not resume transfer");
  if (!ShowsChangedOrigin(head, file.Origin)) return Outcome::kResumeRefused;
  WriteLine("The file on the server has changed; remove " + file.OutputName +
            " to download it again");
  return Outcome::kServerFileChanged;
}

}  // namespace

Outcome ReportResponse(NetTcpSocket& server, const OutputFile& file, const ResponseHead& head) {
  Outcome found = Outcome::kComplete;
  bool complete = file.Resuming && ConfirmsCompleteFile(head, file.Origin, file.ResumeSize);
  if (complete) {
    WriteLine("The file is already complete");
    found = Outcome::kAlreadyComplete;
  } else if (head.StatusCode[0] != '2') {
    found = ReportHttpError(server, head);
  }
  if (file.Resuming && std::strtod(head.HttpVersion.Text(), nullptr) < 1.1) {
    WriteLine("Server does not support HTTP 1.1");
  }
  if (file.Resuming && !complete && !ResumedAnswerFits(head, file)) {
    const Outcome refused = ReportRefusedResumption(file, head);
    if (found == Outcome::kComplete) found = refused;
  }
  return found;
}
