// SignedLinks: the gate of a RangeServer (range_server.h) that makes it
// serve its body as a download site with signed links does: "/file" (with
// any query) answers "302 Found" to a relative "/signed?exp=T&sig=N", a
// link of its own for each request, and "/signed" serves the body only
// while its link holds; any other path is a 404.
//
// Links are numbered from 1 in the order they are handed out. Link N is
// refused from the start when the rules say so, else it holds until
// LifetimeMs after it was handed out; a refusal is "403 Forbidden". T is
// that moment in milliseconds of the steady clock, and a link whose exp is
// not the one handed out with its number is refused too, as a forged one.
//
// Log() holds each request's target ("/file", "/signed?exp=...&sig=N") with
// its Range, if any, and what became of it: "302", "403", "404" or "body".
// Safe to call from the server's threads at once; the object cannot be
// copied.
#ifndef TUGLINE_TESTING_SIGNED_LINKS_H
#define TUGLINE_TESTING_SIGNED_LINKS_H

#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct SigningRules {
  int64_t LifetimeMs = 1000;
  std::set<int> RefusedFromTheStart;  // link numbers
  int LastHonoured = INT_MAX;         // links past it are refused from the start
};

class SignedLinks {
 public:
  explicit SignedLinks(SigningRules rules) : rules_(std::move(rules)) {}
  SignedLinks(const SignedLinks&) = delete;
  SignedLinks& operator=(const SignedLinks&) = delete;

  // The answer for a request head, "" to let the body be served.
  std::string Answer(const std::string& head);
  std::vector<std::string> Log() const;
  // The log's entries that begin with prefix ("/file", "/signed") and end
  // with what became of them ("302", "403", "body"); either may be "".
  int Count(const std::string& prefix, const std::string& ending) const;

 private:
  // Whether the link in query holds now.
  bool Holds(const std::string& query, std::chrono::steady_clock::time_point now) const;
  std::string NewLink(std::chrono::steady_clock::time_point now);

  const SigningRules rules_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::vector<int64_t> expiries_;  // of link N at N - 1, -1 for one refused from the start
  std::vector<std::string> log_;
};

#endif  // TUGLINE_TESTING_SIGNED_LINKS_H
