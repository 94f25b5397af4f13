/*
 * Runs one answer from its head to a closed output file and gathers what a test compares. The file
 * opens before the head is read, and the head then decides whether a body is transferred. Console
 * text is taken in two portions, so that the head's echo can be dropped.
 */
#include "testing/answer_run.h"

#include <gtest/gtest.h>

#include "body/body_transfer.h"
#include "file/output_file.h"
#include "http/origin_check.h"
#include "http/response_reader.h"
#include "testing/console_text.h"
#include "testing/recorded_console.h"
#include "testing/temp_dir.h"

namespace {

std::string WithFileShown(std::string text, const std::string& path) {
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path)) {
    text.replace(at, path.size(), "<file>");
  }
  return text;
}

}  // namespace

AnswerRun TakeAnswer(NetTcpSocket& socket, const std::string& path, const AnswerSetup& setup) {
  AnswerRun run;
  OutputFile file;
  file.OutputName = path.c_str();
  if (!OpenOutputFile(Estring(""), file)) {
    // The run goes back with its defaults, an outcome of kComplete among them, so the failure
    // added here is what tells that nothing was read.
    ADD_FAILURE() << "cannot open " << path;
    return run;
  }
  RunOutcome outcome;
  RecordedConsole console;
  ReadResponseHeaders(socket, run.head, &console);
  const std::string head_echo = console.Take();
  if (setup.after_head) setup.after_head(run.head);
  if (BodyIsDue(run.head, false, file)) {
    BodyPlan plan = PlanOfBody(run.head, setup.quiet);
    plan.Stop = setup.stop;
    run.body = TransferBody(console, socket, file, plan);
    outcome.EndBody(console, run.body, file.OutputName);
  }
  const std::string body_text = console.Take();
  run.output =
      WithFileShown(WithoutRates((setup.keep_head_echo ? head_echo : "") + body_text), path);
  run.last_error = socket.LastError;
  CloseOutputFile(file, run.body.BytesWritten);
  if (setup.read_file) run.file = ReadFile(path);
  run.outcome = outcome.Value();
  return run;
}
