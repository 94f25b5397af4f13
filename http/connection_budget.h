// ConnectionBudget: how many connections the downloads of one run hold at
// once, in all and to each origin (scheme, host and port), so that N files
// of M segments each never open more than the run allows, and no server
// gets more than its share.
//
// A download takes one connection before it starts (TakeToStart), waiting
// until one is free. Further connections, the segments of --connections,
// are taken only when one is free at once and no download is waiting to
// start (TakeFurther): a free connection goes to the next download first,
// and a download always has the one it started with. Every connection
// taken is given back once (Give), or kept (Keep).
//
// A connection that served a download whole and may serve another waits
// here, still holding its share, for the next download to its origin,
// which gets it with its start. A download that finds no free share while
// a connection of another origin waits idle has that one closed and takes
// its share: an idle connection never keeps a download from starting.
// Threads share the object, which owns the connections waiting in it.
#ifndef TUGLINE_HTTP_CONNECTION_BUDGET_H
#define TUGLINE_HTTP_CONNECTION_BUDGET_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "body/stop_token.h"
#include "http/url_connection.h"
#include "url/url.h"

// The further connections of one download, those of its segments past
// the first: each one taken is given back once, when its worker ends.
class ConnectionShare {
 public:
  virtual bool Take() = 0;
  virtual void Give() = 0;

 protected:
  ConnectionShare() = default;
  ~ConnectionShare() = default;
  ConnectionShare(const ConnectionShare&) = default;
  ConnectionShare& operator=(const ConnectionShare&) = default;
};

struct BudgetLimits {
  int Total = 16;
  int PerOrigin = 6;
};

// The origin a budget counts: "scheme://host:port", the scheme and the
// host in lower case, the port always written.
std::string OriginKey(const ParsedUrl& url);

class ConnectionBudget {
 public:
  explicit ConnectionBudget(const BudgetLimits& limits) : limits_(limits) {}
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  const BudgetLimits& Limits() const { return limits_; }

  // What TakeToStart gives: a share of the budget, or nothing when a stop
  // came first; with it, a connection that waited for the origin, if any.
  struct Start {
    bool Granted = false;
    std::unique_ptr<URL> Kept;
  };

  // Waits for a connection to origin, for the download at place turn of
  // the list: while downloads wait, the first in the list that can start
  // takes a connection that comes free (each turn waits once at a time).
  Start TakeToStart(const std::string& origin, size_t turn, const StopToken& stop);
  // A connection to origin if one is free now and nobody waits to start.
  bool TakeFurther(const std::string& origin);
  void Give(const std::string& origin);
  // Instead of Give: the connection waits for the next download to origin.
  void Keep(const std::string& origin, std::unique_ptr<URL> connection);

  // Connections held now, in all and to origin.
  int Held() const;
  int HeldTo(const std::string& origin) const;
  int Waiting() const;

 private:
  bool Free(const std::string& origin) const;
  bool CanStart(const std::string& origin) const;
  bool EarlierCanStart(size_t turn) const;
  void WakeFirstThatCanStart();
  void Take(const std::string& origin);
  void Release(const std::string& origin);
  std::unique_ptr<URL> TakeKept(const std::string& origin);
  bool CloseIdleOfAnother(const std::string& origin);

  const BudgetLimits limits_;
  mutable std::mutex mutex_;

  std::unordered_map<std::string, int> held_to_;
  // Idle connections by origin, each holding its share; the newest last.
  std::unordered_map<std::string, std::vector<std::unique_ptr<URL>>> kept_;
  int held_ = 0;
  // A download waiting to start, woken when it may be able to.
  struct Waiter {
    const std::string* Origin;
    std::condition_variable Woken;
  };
  // The downloads waiting to start, by their place in the list.
  std::map<size_t, Waiter*> waiting_;
};

// A download's share of a budget: its further connections to its origin,
// taken as TakeFurther takes them.
class OriginShare : public ConnectionShare {
 public:
  OriginShare(ConnectionBudget& budget, const std::string& origin)
      : budget_(budget), origin_(origin) {}
  bool Take() override { return budget_.TakeFurther(origin_); }
  void Give() override { budget_.Give(origin_); }

 private:
  ConnectionBudget& budget_;
  const std::string origin_;
};

#endif  // TUGLINE_HTTP_CONNECTION_BUDGET_H
