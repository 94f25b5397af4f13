/*
 * Prints the closing lines for a refused request, a refused resumption or an already complete
 * file, and records the outcome that goes with them. ReportResponse works from the parsed head and
 * the file's resume state; for an error answer, ReportHttpError also reads the body lines from the
 * socket. The head must therefore have been read first, and a due body taken before the call.
 */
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
void ReportHttpError(NetTcpSocket& server, const ResponseHead& head, RunOutcome& outcome) {
  WriteHttpErrorLine(head.StatusCode, head.ReasonText);
  Estring line;
  int length;
  for (;;) {
    FlushBeforeRead(server, true, StandardOutputBuffer());
    length = ReadResponseLine(server, line);
    // 0 is the empty line; the negative results stop the loop as well.
    if (length <= 0) break;
    WriteLine(ServerText(line));
  }
  if (length == NetTcpSocket::kLineTooLong) outcome.Fail(Outcome::kResponseHeaderTooLong);
  outcome.Fail(Outcome::kHttpError);
}

}  // namespace

void ReportResponse(NetTcpSocket& server, const OutputFile& file, const ResponseHead& head,
                    RunOutcome& outcome) {
  bool complete = file.Resuming && ConfirmsCompleteFile(head, file.Origin, file.ResumeSize);
  if (complete) {
    WriteLine("The file is already complete");
    outcome.Settle(Outcome::kAlreadyComplete);
  } else if (head.StatusCode[0] != '2') {
    ReportHttpError(server, head, outcome);
  }
  // An empty version, as when no answer came at all, parses as 0 and so counts as below 1.1.
  if (file.Resuming && std::strtod(head.HttpVersion.Text(), nullptr) < 1.1) {
    WriteLine("Server does not support HTTP 1.1");
  }
  if (file.Resuming && !complete && !ResumedAnswerFits(head, file)) {
    WriteLine("Could not resume transfer");
    bool changed = ShowsChangedOrigin(head, file.Origin);
    if (changed) {
      WriteLine("The file on the server has changed; remove " + file.OutputName +
                " to download it again");
    }
    outcome.Fail(changed ? Outcome::kServerFileChanged : Outcome::kResumeRefused);
  }
}
