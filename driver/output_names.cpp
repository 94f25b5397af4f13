#include "driver/output_names.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "console/error_lines.h"
#include "file/beside_names.h"
#include "file/output_file.h"
#include "file/side_file.h"
#include "url/url.h"

namespace {

// "-o -": not a file, and so never the same file as any other name.
bool IsStandardOutput(const Estring& name) { return ExactlyEqual(name, "-"); }

std::string WorkingDir() {
  char* path = getcwd(nullptr, 0);
  if (path == nullptr) return "";
  std::string dir = path;
  std::free(path);
  return dir;
}

Estring InFolder(const Estring& folder, const Estring& name) {
  const uint32_t length = folder.Length();
  if (folder[static_cast<int32_t>(length - 1)] == '/') return folder + name;
  return folder + "/" + name;
}

Estring NameOf(const DownloadEntry& entry, const Estring& output_dir) {
  const Estring& given = entry.OutputName;
  if (IsStandardOutput(given)) return given;
  const bool derived = given.Length() == 0;
  Estring name = derived ? DerivedOutputName(entry.TargetText) : given;
  if (!derived && name[0] == '/') return name;
  if (output_dir.Length() > 0) return InFolder(output_dir, name);
  return derived && IsStandardOutput(name) ? Estring("./-") : name;
}

// How a download is named in a line that refuses it.
Estring ShownUrl(const DownloadEntry& entry) {
  return UrlTextWithoutUserInfo(ParsedUrl(entry.TargetText));
}

Estring ShownName(const Estring& name) {
  return IsStandardOutput(name) ? Estring("standard output") : name;
}

// Takes the downloads in one at a time and finds the first clash with one
// taken in before.
class NameResolver {
 public:
  NameResolver(const std::vector<DownloadEntry>& entries, const Estring& output_dir)
      : entries_(entries), output_dir_(output_dir), working_dir_(WorkingDir()) {
    names_.reserve(entries.size());
    writer_of_.reserve(entries.size());
  }

  // The clash of the next download with one before it, or the empty text,
  // and the download is taken in.
  Estring TakeNext();
  std::vector<Estring> TakeNames() { return std::move(names_); }

 private:
  // The file compared: "" for standard output, which is no file.
  std::string KeyOf(const Estring& name) const {
    return IsStandardOutput(name) ? std::string() : NormalPath(name, working_dir_);
  }
  Estring ClashOf(size_t index, const Estring& name, const std::string& key,
                  const std::vector<Estring>& owners) const;

  const std::vector<DownloadEntry>& entries_;
  const Estring& output_dir_;
  const std::string working_dir_;
  std::vector<Estring> names_;
  std::unordered_map<std::string, size_t> writer_of_;  // a file's key: its download
  // The key of a file that would count a download's file among its side
  // files: that download.
  std::unordered_map<std::string, size_t> side_file_of_;
};

Estring NameResolver::ClashOf(size_t index, const Estring& name, const std::string& key,
                              const std::vector<Estring>& owners) const {
  const DownloadEntry& entry = entries_[index];
  const auto same = writer_of_.find(key);
  if (same != writer_of_.end()) {
    return SharedOutputText(ShownUrl(entries_[same->second]), ShownUrl(entry), ShownName(name));
  }
  for (const Estring& owner : owners) {
    const auto writer = writer_of_.find(NormalPath(owner, working_dir_));
    if (writer == writer_of_.end()) continue;
    return SideFileClashText(ShownUrl(entry), name, ShownUrl(entries_[writer->second]),
                             names_[writer->second]);
  }
  const auto side = side_file_of_.find(key);
  if (side == side_file_of_.end()) return "";
  return SideFileClashText(ShownUrl(entries_[side->second]), names_[side->second], ShownUrl(entry),
                           name);
}

Estring NameResolver::TakeNext() {
  const size_t index = names_.size();
  Estring name = NameOf(entries_[index], output_dir_);
  const std::string key = KeyOf(name);
  const std::vector<Estring> owners = SideFileOwners(key.c_str());
  Estring clash = ClashOf(index, name, key, owners);
  if (clash.Length() > 0) return clash;
  writer_of_.emplace(key, index);
  for (const Estring& owner : owners) side_file_of_.emplace(NormalPath(owner, working_dir_), index);
  names_.push_back(std::move(name));
  return "";
}

}  // namespace

std::string NormalPath(const Estring& name, const std::string& working_dir) {
  std::string path = name.Text();
  if (path[0] != '/' && !working_dir.empty()) path = working_dir + "/" + path;
  const bool absolute = path[0] == '/';
  std::vector<std::string_view> steps;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view step(path.data() + at, end - at);
    at = end + 1;
    if (step.empty() || step == ".") continue;
    const bool up = step == "..";
    if (up && !steps.empty() && steps.back() != "..") {
      steps.pop_back();
    } else if (!up || !absolute) {
      // Above the root is the root itself.
      steps.push_back(step);
    }
  }
  std::string normal = absolute ? "/" : "";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) normal += '/';
    normal += steps[i];
  }
  return normal.empty() ? "." : normal;
}

OutputNames ResolveOutputNames(const std::vector<DownloadEntry>& entries,
                               const Estring& output_dir) {
  NameResolver resolver(entries, output_dir);
  OutputNames result;
  for (size_t i = 0; i < entries.size(); ++i) {
    result.ErrorLine = resolver.TakeNext();
    if (!result.Valid()) return result;
  }
  result.Names = resolver.TakeNames();
  result.Folders = FoldersOf(result.Names);
  return result;
}
