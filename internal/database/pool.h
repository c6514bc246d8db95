#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/database/conn_config.h"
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
  std::size_t open = 0;  // connections open or being opened
  std::size_t idle = 0;
  std::size_t waiting = 0;  // operations waiting for a connection
  uint64_t prepares = 0;    // statements prepared on the idle connections
};

// A connection taken from the pool. When the lease ends the connection goes
// back, or is closed when it cannot serve again (failed, mid-transaction, too old).
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  explicit operator bool() const { return conn_ != nullptr; }
  Connection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

// The connection pool: connections open on demand up to the limit, further
// operations wait in arrival order, and a thread of the pool's own closes
// connections idle or open for too long. Every operation runs on the
// context's executor to its end, even when its caller goes away.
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

  // An idle live connection, a new one within the limit, or the next one
  // released. Runs on the context's executor.
  boost::asio::awaitable<Result<Lease>> Acquire();

  PoolStats Stats() const;

  // Closes the idle connections that are too old at `now` (the maintenance pass).
  void CloseExpired(std::chrono::steady_clock::time_point now);

 private:
  friend class Lease;
  struct Idle;
  struct Waiter;

  void Return(std::unique_ptr<Connection> conn);
  // Gives a freed place to the first waiter, who opens a connection in it.
  void FreeSlot();
  void Maintain(std::stop_token stop);

  Context ctx_;
  const ConnConfig config_;
  const PoolOptions options_;
  const std::size_t max_connections_;

  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::vector<Idle> idle_;  // the most recently used last
  std::deque<std::shared_ptr<Waiter>> waiters_;

  std::jthread maintenance_;  // last: stops before the members it uses go
};

// Parses the connection string and creates the pool; connects to nothing.
Result<std::shared_ptr<Pool>> NewPool(Context ctx, std::string_view connection_string,
                                      PoolOptions options = {});

// The same as a Client, for tools that handle the error themselves.
Result<std::shared_ptr<Client>> TryNewClient(Context ctx, std::string_view connection_string);

// Creates the process's pool. On failure writes "Unable to create connection
// pool: <error>" to standard error, logs it, and ends the process with status 1.
std::shared_ptr<Client> NewClient(Context ctx, std::string_view connection_string,
                                  log::Logger& logger);

}  // namespace tracker::database
