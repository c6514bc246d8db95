#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/database/conn_config.h"
#include "internal/database/text_hash.h"
#include "internal/error/error.h"
#include "internal/log/log.h"

namespace tracker::database {

class Connection;
class Pool;

struct PoolOptions {
  std::size_t max_connections = 0;  // 0: max(4, hardware threads)
  std::chrono::seconds max_idle = std::chrono::minutes(30);
  std::chrono::seconds max_lifetime = std::chrono::hours(1);
  std::chrono::seconds maintenance_interval = std::chrono::minutes(1);
};

struct PoolStats {
  std::size_t open = 0;       // connections open or being opened
  std::size_t idle = 0;       // open, with nothing in flight
  std::size_t waiting = 0;    // operations waiting for a connection
  uint64_t prepares = 0;      // statements prepared on the idle connections
  std::size_t in_flight = 0;  // plain statements sent or on their way
  std::size_t leased = 0;     // connections held by a transaction or the ping
  std::size_t slow = 0;       // shared connections busy with a long statement
};

struct Executed;
// A connection of the pool with what the pool knows of it, and an operation
// waiting for one.
struct PoolMember;
struct PoolWaiter;

// A connection taken from the pool for one operation alone (a transaction, the
// ping). When the lease ends the connection goes back, or is closed when it
// cannot serve again (failed, mid-transaction, too old).
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::shared_ptr<PoolMember> member,
        boost::asio::any_io_executor executor);
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  explicit operator bool() const { return member_ != nullptr; }
  Connection* operator->() const;
  // The strand the statements of the lease run on, on the reactor that
  // watches the connection's socket meanwhile.
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<PoolMember> member_;
  boost::asio::any_io_executor executor_;
};

// The connection pool. Plain statements share connections: each connection
// belongs to one thread's reactor, a statement goes to a connection of its
// caller's thread when there is one, and statements from many callers travel
// in its pipeline at once. A transaction leases a connection with nothing in
// flight for itself. Connections open on demand up to the limit; operations
// that find none wait in arrival order; a thread of the pool's own closes
// connections idle or open for too long. Every operation runs to its end,
// even when its caller goes away.
//
// A pipeline answers in order, so a short statement behind a long one (the
// whole list, a write waiting for its flush, a statement waiting for a lock)
// waits for it. Short statements therefore keep out of connections that are
// slow: those with a long statement in flight, and those whose first
// statement in flight has been running for a long statement's time already.
// A statement is long when its last run took that long; the pool learns it
// per text, from the time between a statement reaching the front of its
// pipeline and its answer. A short statement takes a clear connection of its
// thread, else a new one, else a clear one of another thread, and only when
// every connection is slow the one with the fewest long statements. A long
// statement takes a clear connection of its thread or a new one too, so that
// it does not wait behind another (one waiting for a lock would hold up all
// behind it), but otherwise stays on its thread, on the least loaded
// connection there, and marks that connection slow from the start. A lease
// waiting for a connection drains one that is not slow. placement.h holds
// these choices.
//
// The pool's lock guards the connection limit, the member list, the waiters
// and each connection's state. A statement takes it once, to be placed and
// counted; its end takes it only when it is the last in flight on its
// connection or the connection failed.
class Pool final : public Client, public std::enable_shared_from_this<Pool> {
 public:
  Pool(Context ctx, ConnConfig config, PoolOptions options);
  ~Pool() override;

  boost::asio::awaitable<Result<std::unique_ptr<Tx>>> Begin(Context ctx) override;
  boost::asio::awaitable<Result<CommandTag>> Exec(Context ctx, std::string_view sql,
                                                  Args args) override;
  boost::asio::awaitable<Result<void>> Ping(Context ctx) override;
  boost::asio::awaitable<Result<Rows>> Query(Context ctx, std::string_view sql, Args args) override;
  boost::asio::awaitable<Row> QueryRow(Context ctx, std::string_view sql, Args args) override;
  boost::asio::awaitable<Result<std::vector<Result<Rows>>>> Transact(
      Context ctx, std::vector<Statement> statements) override;

  // A connection for the caller alone: an idle live one, a new one within the
  // limit, or the next one that has nothing in flight. Its socket is watched
  // from the caller's reactor until the lease ends; then the connection goes
  // back to its own thread, so that each thread keeps its shared connection.
  boost::asio::awaitable<Result<Lease>> Acquire();

  PoolStats Stats() const;

  // Closes the idle connections that are too old at `now` (the maintenance pass).
  void CloseExpired(std::chrono::steady_clock::time_point now);

 private:
  friend class Lease;
  // What waiters receive once the pool's lock is released: a connection, or
  // null for a place of the limit in which to open one.
  using Grants = std::vector<std::pair<std::shared_ptr<PoolWaiter>, std::shared_ptr<PoolMember>>>;

  // A plain statement's place: a shared connection, on which it is counted in
  // flight (as long, when its text is known to be long).
  struct Seat {
    std::shared_ptr<PoolMember> member;
    bool is_long = false;
    std::atomic<bool>* text_is_long = nullptr;  // what the pool learned of its text
  };

  // Runs a plain statement on a shared connection.
  boost::asio::awaitable<Result<Executed>> Run(std::string_view sql, const Args& args);
  // A seat for one more statement from `here`.
  boost::asio::awaitable<Seat> Share(const boost::asio::any_io_executor& here,
                                     std::string_view sql);
  // Gives nothing when the connection turned out dead before the statement
  // was sent: the statement then looks for another.
  static boost::asio::awaitable<std::optional<Result<Executed>>> RunOn(std::shared_ptr<Pool> pool,
                                                                       Seat seat,
                                                                       std::string_view sql,
                                                                       const Args& args);
  static boost::asio::awaitable<void> Open(std::shared_ptr<Pool> pool,
                                           std::shared_ptr<PoolMember> member);
  // A lease on a new connection, in a place of the limit taken for it.
  boost::asio::awaitable<Result<Lease>> OpenLease(boost::asio::any_io_executor here);

  // Each of these holds mutex_.
  std::atomic<bool>& TextIsLong(std::string_view sql);
  // A shared connection for a statement from `here`, counted in flight; null
  // when none can take it.
  std::shared_ptr<PoolMember> TakeShared(const boost::asio::any_io_executor& here, bool is_long);
  std::shared_ptr<PoolMember> NewMember(const boost::asio::any_io_executor& here);
  void Reserve(const std::shared_ptr<PoolMember>& member,
               const std::shared_ptr<PoolWaiter>& waiter);
  void Unreserve(const std::shared_ptr<PoolWaiter>& waiter);
  // A connection has nothing in flight any more.
  void Quiet(const std::shared_ptr<PoolMember>& member, std::chrono::steady_clock::time_point now,
             Grants& grants);
  void Offer(const std::shared_ptr<PoolMember>& member, Grants& grants);
  void Remove(const std::shared_ptr<PoolMember>& member, Grants& grants);
  void FreeSlot(Grants& grants);

  // A statement on a shared connection is done. `ran`: its connection was not
  // found dead before it was sent, and it took the time since the
  // connection's front moved on. `broken`: the connection serves nothing more.
  void Finished(const Seat& seat, bool ran, bool broken);
  // A lease ended.
  void Release(std::shared_ptr<PoolMember> member);
  void Deliver(Grants& grants);
  void Maintain(std::stop_token stop);

  Context ctx_;
  const ConnConfig config_;
  const PoolOptions options_;
  const std::size_t max_connections_;

  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::vector<std::shared_ptr<PoolMember>> members_;
  std::deque<std::shared_ptr<PoolWaiter>> waiters_;
  // Per text run so far: whether its last run took a long statement's time.
  // Entries stay (the texts are the program's own), so that a statement's end
  // sets its flag without the lock.
  std::unordered_map<std::string, std::atomic<bool>, TextHash, std::equal_to<>> texts_;

  std::jthread maintenance_;  // last: stops before the members it uses go
};

// Parses the connection string and creates the pool; connects to nothing.
Result<std::shared_ptr<Pool>> NewPool(Context ctx, std::string_view connection_string,
                                      PoolOptions options = {});

// The same as a Client, for tools that handle the error themselves.
Result<std::shared_ptr<Client>> TryNewClient(Context ctx, std::string_view connection_string);

// Creates the process's pool. On failure writes "Unable to create connection
// pool: <error>" to standard error, logs it, and ends the process with status 1.
std::shared_ptr<Pool> NewClient(Context ctx, std::string_view connection_string,
                                log::Logger& logger);

}  // namespace tracker::database
