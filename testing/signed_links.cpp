/*
 * Decides for each request head whether to redirect, refuse or let the body be served, and logs
 * the outcome. Answer hands out numbered links through NewLink and checks returning ones through
 * Holds; both rely on the mutex that Answer already holds. A link's number is its place in
 * expiries_ plus one, so entries must stay in order and never be removed.
 */
#include "testing/signed_links.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The target of the request line, "" when there is none.
std::string TargetOf(const std::string& head) {
  const size_t space = head.find(' ');
  if (space == std::string::npos) return "";
  const size_t end = head.find(' ', space + 1);
  return end == std::string::npos ? "" : head.substr(space + 1, end - space - 1);
}

std::string RangeOf(const std::string& head) {
  // Matching from the preceding CR LF finds the name only at a line start; the + 2 below drops
  // that CR LF, giving " Range: bytes=5-" for example.
  const std::string name = "\r\nRange: ";
  const size_t at = head.find(name);
  if (at == std::string::npos) return "";
  return " " + head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
}

// The number after name= in query, -1 when there is none.
int64_t NumberIn(const std::string& query, const std::string& name) {
  const size_t at = query.find(name + "=");
  if (at == std::string::npos) return -1;
  // strtoll stops at the first character that is no digit, so exp in "?exp=1500&sig=2" gives 1500.
  return std::strtoll(query.c_str() + at + name.size() + 1, nullptr, 10);
}

std::string Refusal(const char* status, const std::string& text) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

int64_t Milliseconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

}  // namespace

std::string SignedLinks::Answer(const std::string& head) {
  const auto now = std::chrono::steady_clock::now();
  const std::string target = TargetOf(head);
  const std::string path = target.substr(0, target.find('?'));
  std::string answer;
  // Stands, with an empty answer, unless a branch below refuses or redirects.
  std::string fate = "body";
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == "/file") {
    answer = "HTTP/1.1 302 Found\r\nLocation: " + NewLink(now) + "\r\nContent-Length: 0\r\n\r\n";
    fate = "302";
  } else if (path != "/signed") {
    answer = Refusal("404 Not Found", "no such file");
    fate = "404";
  } else if (!Holds(target.substr(path.size()), now)) {
    answer = Refusal("403 Forbidden", "the link expired");
    fate = "403";
  }
  log_.push_back(target + RangeOf(head) + " " + fate);
  return answer;
}

std::string SignedLinks::NewLink(std::chrono::steady_clock::time_point now) {
  const int number = static_cast<int>(expiries_.size()) + 1;
  const bool refused = rules_.RefusedFromTheStart.count(number) > 0 || number > rules_.LastHonoured;
  // Counted from start_: a link made at 250 ms with a lifetime of 1000 gets exp=1250. A refused
  // link carries such a time too; only expiries_ marks it with -1.
  const int64_t expiry = Milliseconds(now - start_) + rules_.LifetimeMs;
  expiries_.push_back(refused ? -1 : expiry);
  return "/signed?exp=" + std::to_string(expiry) + "&sig=" + std::to_string(number);
}

bool SignedLinks::Holds(const std::string& query, std::chrono::steady_clock::time_point now) const {
  const int64_t number = NumberIn(query, "sig");
  // The number comes from the client, so it is checked before it becomes an index.
  if (number < 1 || number > static_cast<int64_t>(expiries_.size())) return false;
  const int64_t expiry = expiries_[static_cast<size_t>(number - 1)];
  return expiry >= 0 && NumberIn(query, "exp") == expiry && Milliseconds(now - start_) <= expiry;
}

std::vector<std::string> SignedLinks::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

int SignedLinks::Count(const std::string& prefix, const std::string& ending) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& entry) {
    // The size check keeps the subtraction below from wrapping around when an entry is shorter
    // than ending.
    return entry.compare(0, prefix.size(), prefix) == 0 && entry.size() >= ending.size() &&
           entry.compare(entry.size() - ending.size(), ending.size(), ending) == 0;
  }));
}
