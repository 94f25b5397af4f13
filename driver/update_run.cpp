#include "driver/update_run.h"

#include "console/error_lines.h"
#include "file/update_file.h"
#include "http/origin_check.h"

namespace {

// The update file's own run: one file, no batch to wait for (the rename
// follows its last sync), no connection kept for another download.
RunCollaborators CollaboratorsOfUpdate(const UpdateRequest& request) {
  RunCollaborators with = request.With;
  with.UpdateOf = &request.OutputName;
  with.NoSideFiles = false;
  with.KeepAlive = false;
  with.LastSyncs = nullptr;
  return with;
}

}  // namespace

UpdateEnd UpdateBeside(const UpdateRequest& request, const ResponseHead& answer) {
  Console& console = *request.With.Sink;
  const Estring& name = request.OutputName;
  console.WriteLine("The file on the server has changed: downloading the new version beside " +
                    name);
  // An update file that a cut run left is resumed only while the server
  // names the version it holds; one of a version gone already starts over.
  if (!NamesVersion(answer, UpdateFileRecord(name))) RemoveUpdateFile(name);
  CommandLine options = request.Options;
  options.OutputName = UpdateFileName(name);
  options.Update = false;
  DownloadRun run(options, request.Checksum, -1, CollaboratorsOfUpdate(request));
  UpdateEnd end{run.Run(), run.Facts()};
  if (end.Value == Outcome::kChecksumMismatch) RemoveUpdateFile(name);
  if (ExitStatus(end.Value) != 0) return end;
  if (!ReplaceWithUpdate(name)) {
    WriteErrorLine(console, ErrorLine::kUnableToWrite, name);
    end.Value = Outcome::kWriteFailed;
    return end;
  }
  console.WriteLine("The new version replaces " + name);
  // An update file that was whole already still changed the file.
  if (end.Value == Outcome::kAlreadyComplete) end.Value = Outcome::kComplete;
  return end;
}
