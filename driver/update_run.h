// UpdateBeside: the part of a run with --update that follows an answer
// showing a new version of the resource on the server, for a file that is
// complete or partial. The new version is downloaded into the file's update
// file (update_file.h) by a DownloadRun of its own, with the run's options,
// its --checksum and the digests the server names, and only once it is whole
// and checked is it renamed over the file; until then the file stays as it
// was. A cut download leaves the update file with its record, and the next
// run with --update resumes it, as long as the server still names the
// version it holds; else it starts over.
//
// The console gets one line before the download, "The file on the server
// has changed: downloading the new version beside NAME", then the lines of
// the update file's run (its "Getting" line, request, answer, progress and
// closing lines, without the host line and "initialized"), and one line
// after the rename, "The new version replaces NAME". A new version whose
// digest is not the one expected is removed (kChecksumMismatch); a rename
// that fails ends the run with "Error: unable to write file NAME"
// (kWriteFailed), the update file kept. An update file found whole already
// ("The file is already complete") still changes the file: renamed, it ends
// as kComplete.
#ifndef TUGLINE_DRIVER_UPDATE_RUN_H
#define TUGLINE_DRIVER_UPDATE_RUN_H

#include "digest/digest_value.h"
#include "driver/command_line.h"
#include "driver/download_run.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "text/estring.h"

struct UpdateRequest {
  const CommandLine& Options;  // of the run of the file
  const DigestValue& Checksum;
  RunCollaborators With;      // of the run of the file; its UpdateOf is not used
  const Estring& OutputName;  // the file, open under its lock while the update runs
};

// How the update ended, as the run's own end.
struct UpdateEnd {
  Outcome Value = Outcome::kComplete;
  RunFacts Facts;
};

// answer: the one that showed the new version.
UpdateEnd UpdateBeside(const UpdateRequest& request, const ResponseHead& answer);

#endif  // TUGLINE_DRIVER_UPDATE_RUN_H
