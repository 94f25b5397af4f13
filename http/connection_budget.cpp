#include "http/connection_budget.h"

#include <chrono>

#include "text/ascii.h"

namespace {

// How often a download waiting to start looks at its stop token.
constexpr std::chrono::milliseconds kStopTick(50);

std::string Lowered(const Estring& text) {
  std::string lowered(text.Text());
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

}  // namespace

std::string OriginKey(const ParsedUrl& url) {
  return Lowered(url.Scheme) + "://" + Lowered(url.HostName) + ":" + std::to_string(url.PortNumber);
}

bool ConnectionBudget::Free(const std::string& origin) const {
  if (held_ >= limits_.Total) return false;
  const auto found = held_to_.find(origin);
  return found == held_to_.end() || found->second < limits_.PerOrigin;
}

void ConnectionBudget::Take(const std::string& origin) {
  ++held_;
  ++held_to_[origin];
}

bool ConnectionBudget::TakeToStart(const std::string& origin, const StopToken& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  while (!Free(origin) && !stop.Requested()) given_.wait_for(lock, kStopTick);
  --waiting_;
  if (!Free(origin)) return false;
  Take(origin);
  return true;
}

bool ConnectionBudget::TakeFurther(const std::string& origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_ > 0 || !Free(origin)) return false;
  Take(origin);
  return true;
}

void ConnectionBudget::Give(const std::string& origin) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --held_;
    auto found = held_to_.find(origin);
    if (--found->second == 0) held_to_.erase(found);
  }
  given_.notify_all();
}

int ConnectionBudget::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

int ConnectionBudget::HeldTo(const std::string& origin) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = held_to_.find(origin);
  return found == held_to_.end() ? 0 : found->second;
}
