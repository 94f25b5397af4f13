// DownloadRun: one run of the program from its options to its outcome: the
// attempts to get the file (one, and with --retry up to N more), each a loop
// of hops (the URL typed, then each redirect that -L follows).
//
// The run takes its collaborators: the stop token it asks between its
// steps, the clock of its retries, whose waits a stop cuts (run_clock.h),
// and the console that every line of the run goes to, so that a test can
// run it in process, see its waits without waiting and read its text.
// RunTugline (transfer_run.h) builds the real ones; its console is the
// process's standard output (with "-o -", standard error).
//
// The object owns its output file, its stop watch, the file's check and the
// side files kept for a download in segments; it cannot be copied.
#ifndef TUGLINE_DRIVER_DOWNLOAD_RUN_H
#define TUGLINE_DRIVER_DOWNLOAD_RUN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "body/body_end.h"
#include "body/rate_limit.h"
#include "body/stop_token.h"
#include "console/console.h"
#include "digest/digest_value.h"
#include "driver/command_line.h"
#include "driver/file_check.h"
#include "driver/run_clock.h"
#include "driver/stop_signal.h"
#include "file/commit_batch.h"
#include "file/file_origin.h"
#include "file/output_file.h"
#include "file/side_file.h"
#include "http/connection_budget.h"
#include "http/credentials.h"
#include "http/redirect.h"
#include "http/response_head.h"
#include "http/retry_policy.h"
#include "http/run_outcome.h"
#include "http/url_connection.h"
#include "http/walk_routes.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"

// Told, while the run goes on, what a view of it shows beside the file's
// size: the full length of the version the file takes, once an answer
// names it. Called on the run's thread; it must not block.
class RunWatcher {
 public:
  RunWatcher() = default;
  RunWatcher(const RunWatcher&) = delete;
  RunWatcher& operator=(const RunWatcher&) = delete;
  virtual ~RunWatcher() = default;

  virtual void FullLengthKnown(int64_t length) = 0;
};

struct RunCollaborators {
  StopToken Stop;
  RunClock* Clock = nullptr;  // not owned; outlives the run
  Console* Sink = nullptr;    // not owned; outlives the run
  // Where the further connections of --connections come from; nullptr: as
  // many as it asks. Not owned; outlives the run.
  ConnectionShare* Share = nullptr;
  // The caller found no side file of the output (OwnersWithSideFiles): the
  // run looks for none before its body.
  bool NoSideFiles = false;
  // Requests ask the server to keep the connection open, so that another
  // download can reuse it (Reuse, TakeReusable).
  bool KeepAlive = false;
  // A file that its record shows whole is confirmed by asking for its last
  // byte alone, whose 206 names the total, where a 416 may name none.
  bool AsksLastByteOfWholeFile = false;
  // A file that is not there yet is made only once an answer's body is
  // due, so that a download that fails leaves no empty file to remove.
  bool FileForBodyOnly = false;
  // Not owned: the --limit-rate that the downloads side by side share, so
  // that it bounds their sum; nullptr: the run keeps to its own.
  RateLimit* SharedRate = nullptr;
  // Not owned: where the last sync of the file waits, to be made with those
  // of other downloads (file/commit_batch.h); nullptr: at the body's end.
  CommitBatch* LastSyncs = nullptr;
  // Not owned: the text of the netrc file of --netrc or --netrc-file, read
  // before the run; nullptr without them.
  const std::string* NetrcText = nullptr;
  // Not owned: told the full length for a list run's board; nullptr: none.
  RunWatcher* Watcher = nullptr;
  // Not owned: the output file whose new version this run downloads into its
  // update file (update_file.h, update_run.h); nullptr for a run of its own.
  const Estring* UpdateOf = nullptr;
};

// What a run left in its file, for the report of a run of several
// downloads.
struct RunFacts {
  int64_t ResumedFrom = -1;  // the size its first body resumed from; -1: none did
  int64_t BytesWritten = 0;  // body bytes, of every attempt
  Estring Validator;         // of the version of the last body
  bool ChecksumVerified = false;
  int SocketCode = 0;  // of the last attempt's failed connection, 0 when none failed
};

struct Hop;
struct HopResult;
struct AttemptResult;
enum class HopEnd;

// The run's options, its output file, stop watch and counters
// live here for all of them; each attempt has an outcome of its own, and
// the run's is the last attempt's.
class DownloadRun {
 public:
  // body_descriptor: where "-o -" sends the body; unused otherwise.
  DownloadRun(const CommandLine& options, const DigestValue& checksum, int body_descriptor,
              const RunCollaborators& with)
      : options_(options),
        opener_({options.TimeoutSeconds, with.Sink}),
        stop_(with.Stop),
        clock_(*with.Clock),
        console_(*with.Sink),
        share_(with.Share),
        no_side_files_(with.NoSideFiles),
        keep_alive_(with.KeepAlive),
        asks_last_byte_(with.AsksLastByteOfWholeFile),
        watcher_(with.Watcher),
        file_for_body_only_(with.FileForBodyOnly),
        shared_rate_(with.SharedRate),
        last_syncs_(with.LastSyncs),
        netrc_text_(with.NetrcText),
        update_of_(with.UpdateOf),
        body_descriptor_(body_descriptor),
        checksum_(checksum),
        routes_(options.TargetText,
                options.ProxyGiven ? std::optional<Estring>(options.ProxyText) : std::nullopt,
                CredentialsOfTypedUrl(options, with.NetrcText)) {
    file_.OutputName = options.OutputName;
  }
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  Outcome Run();
  const RunFacts& Facts() const { return facts_; }
  // Before Run: a connection that served an earlier download, for the
  // run's first request when it can carry it (CanCarryTo); else it is
  // closed with the run.
  void Reuse(std::unique_ptr<URL> kept) { kept_ = std::move(kept); }
  // After Run: the connection of its answer when it may serve another
  // download of the same origin; else nullptr.
  std::unique_ptr<URL> TakeReusable();

 private:
  bool WaitBeforeAttempt(int attempts_made, const AttemptEnd& last);
  AttemptResult RunAttempt();
  HopResult RunHop(const Estring& target_text);
  bool PrepareHop(Hop& hop);
  void WriteGettingLine(const Hop& hop) const;
  HopEnd Exchange(Hop& hop);
  bool Connect(Hop& hop);
  HopEnd TakeAnswer(Hop& hop);
  // version: what the file's record says once the answer's body is due.
  BodyResult TakeBody(Hop& hop, const FileOrigin& version);
  void NoteFacts(const Hop& hop, const FileOrigin& version);
  RedirectStep RedirectStepOf(Hop& hop);
  void FinishOutcome(const Hop& hop);
  void CheckFileIsWhole(const Hop& hop);
  AttemptEnd EndOf(const Hop& hop) const;
  int FailureCodeOf(const Hop& hop) const;
  void NoteBodyEnd(const Hop& hop);
  FileVerdict VerifyFile(const Hop& hop);
  bool SettleCompleteFile(const ResponseHead& response);
  bool UpdateIsDue(const ResponseHead& response) const;
  void DropStaleUpdate(const ResponseHead& response, bool due);
  void RunUpdate(Hop& hop);
  bool FirstHop() const { return redirects_followed_ == 0; }
  bool MayServeAnother(const Hop& hop) const;
  // Only the run's very first hop writes the host line and "initialized";
  // those of a run of an update file were written by the run before it.
  bool FirstHopOfRun() const { return FirstHop() && attempts_made_ == 0 && update_of_ == nullptr; }
  int Attempts() const { return 1 + options_.Retries; }
  bool OpenFile();
  bool MayLeaveFileForBody() const;
  bool OpenFileForBody();
  void WriteFileNotOpenedLine(bool busy) const;
  bool DropBytesNotOnDisk();
  bool CloseFile(int64_t written, bool whole);
  void ReportRefusedCredentials(const Hop& hop) const;
  // --header, and the netrc login of the typed URL's host when it holds no user
  // information of its own.
  static Credentials CredentialsOfTypedUrl(const CommandLine& options,
                                           const std::string* netrc_text);

  const CommandLine& options_;
  // Of every connection of the run: with --timeout, and telling the console.
  const ConnectionOpener opener_;
  const StopToken stop_;
  RunClock& clock_;
  Console& console_;
  ConnectionShare* const share_;
  const bool no_side_files_;
  const bool keep_alive_;
  const bool asks_last_byte_;
  RunWatcher* const watcher_;
  const bool file_for_body_only_;
  RateLimit* const shared_rate_;
  CommitBatch* const last_syncs_;
  const std::string* const netrc_text_;
  const Estring* const update_of_;
  const int body_descriptor_;
  // Declared before every hop's socket, which it must outlive.
  StopWatchedSocket watch_{-1};
  OutputFile file_;
  const DigestValue checksum_;
  // The route of each hop: what goes to the origin of the typed URL, and
  // to no other, and through which proxy.
  const WalkRoutes routes_;
  // Declared after the file, whose descriptor its hashers read. Made anew
  // for each attempt: the file an attempt opens may be another one (a fresh
  // file that stayed empty is removed), and a hasher starts once.
  std::optional<FileCheck> check_;
  // What the take-up of the side files before the attempt's first request
  // left, for a download in segments.
  std::vector<std::unique_ptr<SideFile>> side_files_;
  RunOutcome outcome_;
  // The outcome of the run of the update file, once --update made one: the
  // run's own.
  std::optional<Outcome> update_outcome_;
  RunFacts facts_;
  std::unique_ptr<URL> kept_;
  std::unique_ptr<URL> reusable_;
  // The redirects of the attempt's walk from the typed URL.
  int redirects_followed_ = 0;
  int attempts_made_ = 0;
};

#endif  // TUGLINE_DRIVER_DOWNLOAD_RUN_H
