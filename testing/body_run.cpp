/*
 * Wraps TakeAnswer with a folder, earlier bytes for the file and a flat copy of the findings.
 */
#include "testing/body_run.h"

#include "testing/answer_run.h"
#include "testing/temp_dir.h"

BodyRun TakeAnswerIntoFile(NetTcpSocket& client, const BodyRunSetup& setup,
                           const HeadHook& after_head) {
  TempDir dir;
  const std::string name = setup.output_name.empty() ? dir.File("out") : setup.output_name;
  // With no earlier bytes nothing is written here, so a fresh folder's file does not exist until
  // TakeAnswer opens it.
  if (!setup.existing.empty()) WriteFile(name, setup.existing);
  AnswerSetup answer_setup;
  answer_setup.quiet = setup.quiet;
  // A named output may be no regular file, so just the fresh one is read.
  answer_setup.read_file = setup.output_name.empty();
  answer_setup.stop = setup.stop;
  answer_setup.after_head = after_head;
  const AnswerRun taken = TakeAnswer(client, name, answer_setup);
  BodyRun run;
  run.output = taken.output;
  run.file = taken.file;
  run.bytes_written = taken.body.BytesWritten;
  run.outcome = taken.outcome;
  run.end = taken.body.End;
  run.last_error = taken.last_error;
  return run;
}
