#include "http/connection_budget.h"

#include <chrono>

namespace {

// How often a download waiting to start looks at its stop token.
constexpr std::chrono::milliseconds kStopTick(50);

}  // namespace

std::string OriginKey(const ParsedUrl& url) {
  return std::string(AsciiLowered(url.Scheme).Text()) + "://" + AsciiLowered(url.HostName).Text() +
         ":" + std::to_string(url.PortNumber);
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

void ConnectionBudget::Release(const std::string& origin) {
  --held_;
  auto found = held_to_.find(origin);
  if (--found->second == 0) held_to_.erase(found);
}

std::unique_ptr<URL> ConnectionBudget::TakeKept(const std::string& origin) {
  auto found = kept_.find(origin);
  if (found == kept_.end()) return nullptr;
  std::unique_ptr<URL> connection = std::move(found->second.back());
  found->second.pop_back();
  if (found->second.empty()) kept_.erase(found);
  return connection;
}

// The share of an idle connection to another origin, once that is closed.
bool ConnectionBudget::CloseIdleOfAnother(const std::string& origin) {
  for (auto& entry : kept_) {
    if (entry.first == origin) continue;
    const std::string other = entry.first;
    // Closed outside the lock would be better for a slow close, but a
    // close of an idle socket does not wait.
    TakeKept(other).reset();
    Release(other);
    return true;
  }
  return false;
}

// Whether a download can start now: a kept connection waits for its
// origin, or a share is free there.
bool ConnectionBudget::CanStart(const std::string& origin) const {
  return kept_.count(origin) > 0 || Free(origin);
}

// Whether a download before turn waits that could start now: it goes
// first.
bool ConnectionBudget::EarlierCanStart(size_t turn) const {
  for (const auto& waiter : waiting_) {
    if (waiter.first >= turn) return false;
    if (CanStart(*waiter.second->Origin)) return true;
  }
  return false;
}

// Only the first waiting download that can start now is woken: waking them
// all for each connection given back costs more than the downloads.
void ConnectionBudget::WakeFirstThatCanStart() {
  for (const auto& waiter : waiting_) {
    if (CanStart(*waiter.second->Origin)) {
      waiter.second->Woken.notify_one();
      return;
    }
  }
}

ConnectionBudget::Start ConnectionBudget::TakeToStart(const std::string& origin, size_t turn,
                                                      const StopToken& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  Start start;
  Waiter me{&origin, {}};
  waiting_.emplace(turn, &me);
  // A stop that came first gives nothing, also where a share is free: a
  // download started after it would only end as interrupted.
  while (!stop.Requested()) {
    if (CanStart(origin) && !EarlierCanStart(turn)) break;
    if (held_ >= limits_.Total && !Free(origin) && CloseIdleOfAnother(origin)) continue;
    me.Woken.wait_for(lock, kStopTick);
  }
  waiting_.erase(turn);
  if (!stop.Requested()) {
    start.Kept = TakeKept(origin);
    if (!start.Kept) Take(origin);
    start.Granted = true;
  }
  // Another waiter may now be the first that can start.
  WakeFirstThatCanStart();
  return start;
}

bool ConnectionBudget::TakeFurther(const std::string& origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!waiting_.empty() || !Free(origin)) return false;
  Take(origin);
  return true;
}

void ConnectionBudget::Give(const std::string& origin) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Release(origin);
    WakeFirstThatCanStart();
  }
}

void ConnectionBudget::Keep(const std::string& origin, std::unique_ptr<URL> connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_[origin].push_back(std::move(connection));
    WakeFirstThatCanStart();
  }
}

int ConnectionBudget::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(waiting_.size());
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
