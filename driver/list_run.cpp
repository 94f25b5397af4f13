#include "driver/list_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "body/stop_token.h"
#include "console/block_console.h"
#include "console/console_buffer.h"
#include "console/download_board.h"
#include "console/error_lines.h"
#include "console/terminal_progress.h"
#include "console/terminal_size.h"
#include "driver/download_batch.h"
#include "driver/download_list.h"
#include "driver/download_report.h"
#include "driver/download_run.h"
#include "driver/file_check.h"
#include "driver/output_names.h"
#include "driver/run_clock.h"
#include "driver/stop_signal.h"
#include "file/commit_batch.h"
#include "file/folders.h"
#include "file/output_file.h"
#include "file/side_file.h"
#include "http/connection_budget.h"
#include "http/run_outcome.h"
#include "url/url.h"

namespace {

// How often the terminal's board is drawn anew.
constexpr std::chrono::milliseconds kBoardRefresh(200);

DownloadResult ResultOf(Outcome outcome, const RunFacts& facts) {
  if (outcome == Outcome::kAlreadyComplete) return DownloadResult::kComplete;
  if (outcome != Outcome::kComplete) return DownloadResult::kFailed;
  return facts.ResumedFrom >= 0 ? DownloadResult::kResumed : DownloadResult::kDownloaded;
}

bool StartsWith(const std::string& text, size_t at, const char* start) {
  return text.compare(at, std::char_traits<char>::length(start), start) == 0;
}

// The line of a download's text that says why it failed: its last "Error"
// line, else its last line that is neither empty nor progress.
Estring ReasonIn(const std::string& text) {
  std::string reason;
  std::string last;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (StartsWith(text, at, "Error") || StartsWith(text, at, "HTTP Error")) reason = line;
    if (!line.empty() && line.find(" cps") == std::string::npos) last = line;
    at = end + 1;
  }
  return Estring((reason.empty() ? last : reason).c_str());
}

// The options of one download: the run's, with its URL, file and checksum.
CommandLine OptionsOf(const CommandLine& run, const DownloadEntry& entry, const Estring& name) {
  CommandLine one = run;
  one.TargetTexts.clear();
  one.TargetText = entry.TargetText;
  one.OutputName = name;
  one.HasChecksum = entry.ChecksumText.Length() > 0;
  one.ChecksumText = entry.ChecksumText;
  // A block in a pipe keeps the last progress line only.
  one.Quiet = true;
  return one;
}

// The downloads under way, as the board shows them: each by the file it
// writes, whose size is its progress, out of the full length its answer
// named; and the bytes the run received, those of the downloads that ended
// and what the others' files gained since they started.
class UnderWay {
 public:
  UnderWay() : total_rate_(MonotonicMilliseconds(), 0) {}

  // shown: the name as the terminal shows it.
  void Start(size_t index, const Estring& name, const Estring& shown) {
    const int64_t size = std::max<int64_t>(FileSize(name.Text()), 0);
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.emplace(index, Row{name, shown, size, -1, RateWindow(MonotonicMilliseconds(), size)});
  }
  void Length(size_t index, int64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto row = rows_.find(index);
    if (row != rows_.end()) row->second.Length = length;
  }
  void End(size_t index, const Estring& result_line, int64_t received) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.erase(index);
    finished_.push_back(result_line);
    received_by_ended_ += received;
    ++ended_;
  }
  // The frame to draw now, taking the result lines that wait.
  BoardFrame Frame(size_t total, int64_t failed) {
    BoardFrame frame;
    std::lock_guard<std::mutex> lock(mutex_);
    frame.Finished.swap(finished_);
    const int64_t now_ms = MonotonicMilliseconds();
    int64_t received = received_by_ended_;
    for (auto& row : rows_) {
      const ProgressState state = StateOf(row.second, now_ms);
      received += std::max<int64_t>(state.Count - row.second.StartSize, 0);
      frame.Rows.push_back({row.second.Shown, state});
    }
    total_rate_.Take(now_ms, received);
    frame.Total = Estring::FromNumber(static_cast<int64_t>(ended_)) + " of " +
                  Estring::FromNumber(static_cast<int64_t>(total)) + " done, " +
                  Estring::FromNumber(static_cast<int64_t>(rows_.size())) + " under way, " +
                  Estring::FromNumber(failed) + " failed  " + BinarySize(received);
    const int64_t rate = total_rate_.BytesPerSecond();
    if (rate >= 0) frame.Total += "  " + BinarySize(rate) + "/s";
    return frame;
  }

 private:
  struct Row {
    Estring Name;
    Estring Shown;
    int64_t StartSize;  // the file's size when the download started
    int64_t Length;     // the full length; -1 until an answer names it
    RateWindow Rate;
  };

  // The file's size, out of its length, and the rate it grows at.
  static ProgressState StateOf(Row& row, int64_t now_ms) {
    ProgressState state;
    state.Count = FileSize(row.Name.Text());
    state.Announced = row.Length;
    row.Rate.Take(now_ms, state.Count);
    state.BytesPerSecond = row.Rate.BytesPerSecond();
    return state;
  }

  std::mutex mutex_;
  std::map<size_t, Row> rows_;  // in list order
  std::vector<Estring> finished_;
  size_t ended_ = 0;
  int64_t received_by_ended_ = 0;
  RateWindow total_rate_;
};

// Tells the board the full length of one download.
class RowWatcher final : public RunWatcher {
 public:
  RowWatcher(UnderWay& under_way, size_t index) : under_way_(under_way), index_(index) {}
  void FullLengthKnown(int64_t length) override { under_way_.Length(index_, length); }

 private:
  UnderWay& under_way_;
  const size_t index_;
};

class ListRun {
 public:
  ListRun(Console& console, const CommandLine& options, const DownloadList& list,
          const OutputNames& names, const RunInputs& inputs)
      : console_(console),
        options_(options),
        entries_(list.Entries),
        names_(names.Names),
        body_descriptor_(inputs.BodyDescriptor),
        netrc_text_(inputs.NetrcText),
        budget_({options.MaxConnections, options.MaxPerOrigin}),
        side_file_owners_(OwnersWithSideFiles(names.Folders)),
        shared_rate_(options.LimitRate, MonotonicNanoseconds()) {}
  ListRun(const ListRun&) = delete;
  ListRun& operator=(const ListRun&) = delete;

  int Run();

 private:
  DownloadBatch::Done RunOne(size_t index, std::unique_ptr<URL> kept);
  // A download's console, made once for each download under way at once.
  std::unique_ptr<BlockConsole> TakeConsole();
  void GiveConsole(std::unique_ptr<BlockConsole> console);
  void Ended(const DownloadReport& report, const std::string& text);
  Estring ResultLine(const DownloadReport& report) const;
  Estring Visible(const Estring& text) const { return console_.ServerText(text); }
  bool OpenJson();
  void DrawBoard(bool last);
  void ShowBoard();

  Console& console_;
  const CommandLine& options_;
  const std::vector<DownloadEntry>& entries_;
  const std::vector<Estring>& names_;
  const int body_descriptor_;
  const std::string* const netrc_text_;  // not owned; nullptr without a netrc file
  ConnectionBudget budget_;
  OriginList origins_;  // of each download, in list order
  // The files whose side files were there at the start, each folder read once.
  const std::unordered_set<std::string> side_file_owners_;
  // --limit-rate bounds the sum of the downloads under way.
  RateLimit shared_rate_;
  // The last syncs of the downloads' files, made together.
  CommitBatch last_syncs_;
  SystemRunClock clock_;
  std::mutex consoles_mutex_;
  std::vector<std::unique_ptr<BlockConsole>> free_consoles_;
  std::mutex write_mutex_;  // one download's block, line or JSON at a time
  std::FILE* json_ = nullptr;
  bool json_owned_ = false;
  UnderWay under_way_;
  std::atomic<int64_t> failed_{0};
  int board_lines_ = 0;
  std::mutex board_mutex_;
  std::condition_variable board_wake_;
  bool board_done_ = false;
};

Estring ListRun::ResultLine(const DownloadReport& report) const {
  static const char* const kWords[] = {"Downloaded", "Resumed", "Already complete", "Failed"};
  Estring line = Estring(kWords[static_cast<int>(report.Result)]) + " " + report.Url + " (" +
                 report.File + ")";
  if (report.Result == DownloadResult::kFailed) line += ": " + report.ErrorLine;
  return Visible(line);
}

std::unique_ptr<BlockConsole> ListRun::TakeConsole() {
  std::lock_guard<std::mutex> lock(consoles_mutex_);
  if (free_consoles_.empty()) return std::make_unique<BlockConsole>();
  std::unique_ptr<BlockConsole> console = std::move(free_consoles_.back());
  free_consoles_.pop_back();
  return console;
}

void ListRun::GiveConsole(std::unique_ptr<BlockConsole> console) {
  console->Clear();
  std::lock_guard<std::mutex> lock(consoles_mutex_);
  free_consoles_.push_back(std::move(console));
}

DownloadBatch::Done ListRun::RunOne(size_t index, std::unique_ptr<URL> kept) {
  const DownloadEntry& entry = entries_[index];
  const CommandLine one = OptionsOf(options_, entry, names_[index]);
  if (console_.OnTerminal()) under_way_.Start(index, names_[index], Visible(names_[index]));
  std::unique_ptr<BlockConsole> block = TakeConsole();
  DigestValue checksum;
  DownloadBatch::Done done;
  Outcome outcome = Outcome::kNoUrl;
  int socket_code = 0;
  if (ReadChecksumOption(*block, one, checksum)) {
    OriginShare share(budget_, origins_[index]);
    const bool no_side_files = side_file_owners_.count(names_[index].Text()) == 0;
    RunCollaborators with{StopToken(StopRequested), &clock_, block.get(), &share, no_side_files};
    with.KeepAlive = true;
    with.AsksLastByteOfWholeFile = true;
    with.FileForBodyOnly = true;
    with.SharedRate = shared_rate_.Limited() ? &shared_rate_ : nullptr;
    with.LastSyncs = &last_syncs_;
    with.NetrcText = netrc_text_;
    RowWatcher watcher(under_way_, index);
    if (console_.OnTerminal()) with.Watcher = &watcher;
    DownloadRun run(one, checksum, body_descriptor_, with);
    run.Reuse(std::move(kept));
    outcome = run.Run();
    done.Reusable = run.TakeReusable();
    const RunFacts& facts = run.Facts();
    done.Report.Result = ResultOf(outcome, facts);
    done.Report.BytesReceived = facts.BytesWritten;
    done.Report.ResumedFrom = facts.ResumedFrom;
    done.Report.Validator = facts.Validator;
    done.Report.ChecksumVerified = facts.ChecksumVerified;
    socket_code = facts.SocketCode;
  }
  block->Buffer().Flush();
  const std::string text = block->Take();
  done.Report.Url = UrlTextWithoutUserInfo(ParsedUrl(entry.TargetText));
  done.Report.File = names_[index];
  done.Report.BytesInFile = FileSize(names_[index].Text());
  done.Report.ExitStatus = ExitStatus(outcome);
  if (done.Report.Result == DownloadResult::kFailed) {
    // A pipe is told a failed connection's reason by the exit status
    // alone; the report says it in words.
    done.Report.ErrorLine = outcome == Outcome::kSocketFailed
                                ? "Error: " + SocketFailureWords(socket_code)
                                : ReasonIn(text);
    ++failed_;
  }
  Ended(done.Report, text);
  GiveConsole(std::move(block));
  if (console_.OnTerminal()) {
    under_way_.End(index, ResultLine(done.Report), done.Report.BytesReceived);
  }
  return done;
}

// In a pipe or a file: the download's block, headed by its URL and file.
void ListRun::Ended(const DownloadReport& report, const std::string& text) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (!console_.OnTerminal()) {
    console_.WriteLine(report.Url + " -> " + report.File);
    console_.WriteText(Estring(text.c_str()));
    console_.ShowBeforeWait();
  }
  if (json_ != nullptr) {
    std::fputs(JsonLineOf(report).c_str(), json_);
    std::fputc('\n', json_);
    std::fflush(json_);
  }
}

bool ListRun::OpenJson() {
  if (options_.JsonFile.Length() == 0) return true;
  if (options_.JsonFile == "-") {
    json_ = stdout;
    return true;
  }
  json_ = std::fopen(options_.JsonFile.Text(), "we");
  json_owned_ = json_ != nullptr;
  if (json_ == nullptr) WriteErrorLine(console_, ErrorLine::kUnableToCreate, options_.JsonFile);
  return json_ != nullptr;
}

void ListRun::DrawBoard(bool last) {
  BoardFrame frame = under_way_.Frame(entries_.size(), failed_);
  if (last) frame.Rows.clear();
  frame.EarlierLines = board_lines_;
  const std::string drawn = ::DrawBoard(frame, TerminalColumns(1));
  board_lines_ = static_cast<int>(frame.Rows.size()) + 1;
  std::lock_guard<std::mutex> lock(write_mutex_);
  console_.WriteText(Estring(drawn.c_str()));
  console_.ShowBeforeWait();
}

void ListRun::ShowBoard() {
  std::unique_lock<std::mutex> lock(board_mutex_);
  while (!board_done_) {
    lock.unlock();
    DrawBoard(false);
    lock.lock();
    board_wake_.wait_for(lock, kBoardRefresh);
  }
}

int ListRun::Run() {
  if (!OpenJson()) return ExitStatus(Outcome::kNoOutputFile);
  for (const DownloadEntry& entry : entries_) origins_.Add(OriginKey(ParsedUrl(entry.TargetText)));
  DownloadBatch batch({options_.Parallel > 0 ? options_.Parallel : 1, StopToken(StopRequested)},
                      budget_, origins_);
  std::thread board;
  if (console_.OnTerminal()) board = std::thread(&ListRun::ShowBoard, this);
  const RunTally tally = batch.Run(
      [this](size_t index, std::unique_ptr<URL> kept) { return RunOne(index, std::move(kept)); },
      [](size_t, const DownloadReport&) {});
  if (board.joinable()) {
    {
      std::lock_guard<std::mutex> lock(board_mutex_);
      board_done_ = true;
    }
    board_wake_.notify_all();
    board.join();
    DrawBoard(true);
  }
  console_.WriteLine("");
  last_syncs_.Commit();
  console_.WriteLine(CountsLine(tally));
  for (const FailedDownload& failed : tally.Failed) {
    const Estring url = UrlTextWithoutUserInfo(ParsedUrl(entries_[failed.Index].TargetText));
    console_.WriteLine(
        Visible(FailureLine(url, names_[failed.Index], tally.Reasons[failed.Reason])));
  }
  if (json_owned_) std::fclose(json_);
  return ExitStatusOfAll(tally);
}

}  // namespace

int RunList(Console& console, const CommandLine& options, const RunInputs& inputs) {
  const DownloadList list = CollectDownloads(options);
  if (!list.Valid()) {
    console.WriteLine(console.ServerText(list.ErrorLine));
    return ExitStatus(Outcome::kNoUrl);
  }
  const OutputNames names = ResolveOutputNames(list.Entries, options.OutputDir);
  if (!names.Valid()) {
    console.WriteLine(console.ServerText(names.ErrorLine));
    return ExitStatus(Outcome::kNoUrl);
  }
  for (const Estring& name : names.Names) {
    if (name == "-" && (names.Names.size() > 1 || inputs.BodyDescriptor < 0)) {
      WriteErrorLine(console, ErrorLine::kListToStandardOutput);
      return ExitStatus(Outcome::kNoUrl);
    }
  }
  // The folders first: the look for side files reads them.
  const FoldersMade folders = MakeEachFolder(names.Folders);
  if (folders.Error != 0) {
    WriteErrorLine(console, ErrorLine::kUnableToCreateFolder,
                   console.ServerText(folders.Refused.c_str()));
    return ExitStatus(Outcome::kNoOutputFile);
  }
  ListRun run(console, options, list, names, inputs);
  return run.Run();
}
