#include "driver/download_list.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "console/error_lines.h"
#include "digest/checksum_option.h"
#include "http/request.h"
#include "url/url.h"

namespace {

const char kStandardInputName[] = "standard input";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next word from cursor on, ended in place by a zero byte where the
// blank after it was; null when only blanks are left. The line ends in a
// zero byte.
const char* NextWord(char*& cursor) {
  while (IsBlank(*cursor)) ++cursor;
  if (*cursor == '\0') return nullptr;
  const char* word = cursor;
  while (*cursor != '\0' && !IsBlank(*cursor)) ++cursor;
  if (*cursor != '\0') *cursor++ = '\0';
  return word;
}

// A text that holds just its bytes: a list of many URLs keeps no headroom
// after each of them. Null gives the empty text.
Estring ExactText(const char* word) {
  if (word == nullptr) return Estring();
  const uint32_t length = static_cast<uint32_t>(std::strlen(word));
  Estring text = Estring::WithRoom(length);
  text.Append(word, length, 0);
  return text;
}

// What keeps a URL from being downloaded at all, found before any request.
std::optional<ListFault> UrlFaultOf(const Estring& text) {
  const ParsedUrl url(text);
  if (url.HostName.Length() == 0) return ListFault::kNoHost;
  if (!IsSendableHostName(url.HostName)) return ListFault::kInvalidHostName;
  if (url.PortNumber < 1 || url.PortNumber > 65535) return ListFault::kPortOutOfRange;
  return std::nullopt;
}

// One line: a download, nothing (a blank line or a comment), or the line's
// error.
struct ParsedLine {
  std::optional<DownloadEntry> Entry;
  Estring ErrorLine;
};

ParsedLine Fault(int64_t number, ListFault fault, const Estring& detail = Estring("")) {
  ParsedLine parsed;
  parsed.ErrorLine = ListLineErrorText(number, fault, detail);
  return parsed;
}

// The words after the URL, cut from the line: "-o" and "--checksum" with
// their values, each at most once. cursor is past the URL.
ParsedLine ReadOptions(char* cursor, int64_t number, const char* url) {
  const char* name = nullptr;
  const char* checksum = nullptr;
  while (const char* word = NextWord(cursor)) {
    const Estring option(word);
    if (option == "-o") {
      if (name != nullptr) return Fault(number, ListFault::kGivenTwice, "-o");
      name = NextWord(cursor);
      if (name == nullptr) return Fault(number, ListFault::kNameMissing);
    } else if (option == "--checksum") {
      if (checksum != nullptr) return Fault(number, ListFault::kGivenTwice, "--checksum");
      checksum = NextWord(cursor);
      const ChecksumOption parsed = ParseChecksumOption(checksum);
      if (!parsed.Valid()) return Fault(number, ListFault::kChecksumProblem, parsed.Problem);
    } else {
      return Fault(number, ListFault::kUnknownWord, option);
    }
  }
  ParsedLine parsed;
  // Made in place: an Estring assigned takes headroom, one made does not.
  parsed.Entry.emplace(DownloadEntry{ExactText(url), ExactText(name), ExactText(checksum)});
  return parsed;
}

// line holds length bytes, its line end included, and room for one more.
ParsedLine ParseLine(char* line, size_t length, int64_t number) {
  if (std::memchr(line, '\0', length) != nullptr) return Fault(number, ListFault::kZeroByte);
  if (length > 0 && line[length - 1] == '\n') --length;
  if (length > 0 && line[length - 1] == '\r') --length;
  line[length] = '\0';
  char* cursor = line;
  const char* url = NextWord(cursor);
  if (url == nullptr || url[0] == '#') return ParsedLine();
  if (url[0] == '-') return Fault(number, ListFault::kUrlNotFirst, url);
  const std::optional<ListFault> url_fault = UrlFaultOf(url);
  if (url_fault) return Fault(number, *url_fault);
  return ReadOptions(cursor, number, url);
}

DownloadList ReadListFile(const Estring& name) {
  if (name == "-") return ReadDownloadList(stdin, kStandardInputName);
  std::FILE* stream = std::fopen(name.Text(), "r");
  if (stream == nullptr) {
    DownloadList list;
    list.ErrorLine = UnreadableListText(name);
    return list;
  }
  DownloadList list = ReadDownloadList(stream, name);
  std::fclose(stream);
  return list;
}

}  // namespace

DownloadList ReadDownloadList(std::FILE* stream, const Estring& name) {
  DownloadList list;
  char* line = nullptr;  // getline's buffer, grown as lines need
  size_t room = 0;
  int64_t number = 0;
  for (ssize_t length; (length = getline(&line, &room, stream)) >= 0;) {
    ParsedLine parsed = ParseLine(line, static_cast<size_t>(length), ++number);
    if (parsed.ErrorLine.Length() > 0) {
      list.ErrorLine = parsed.ErrorLine;
      break;
    }
    if (parsed.Entry) list.Entries.push_back(std::move(*parsed.Entry));
  }
  std::free(line);
  if (list.Valid() && std::ferror(stream)) list.ErrorLine = UnreadableListText(name);
  return list;
}

DownloadList CollectDownloads(const CommandLine& options) {
  DownloadList list;
  const Estring checksum = options.HasChecksum ? options.ChecksumText : Estring("");
  for (const Estring& target : options.TargetTexts) {
    list.Entries.push_back({target, options.OutputName, checksum});
  }
  if (options.ListFile.Length() == 0) return list;
  DownloadList listed = ReadListFile(options.ListFile);
  list.ErrorLine = listed.ErrorLine;
  list.Entries.insert(list.Entries.end(), std::make_move_iterator(listed.Entries.begin()),
                      std::make_move_iterator(listed.Entries.end()));
  return list;
}
