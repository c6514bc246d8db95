#include "internal/database/pool.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdlib>

#include "internal/database/connect.h"
#include "internal/database/connection.h"
#include "internal/database/on_context.h"
#include "internal/database/transaction.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::size_t DefaultMaxConnections() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

asio::awaitable<Result<Executed>> RunOnPool(std::shared_ptr<Pool> pool, std::string sql,
                                            Args args) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  co_return co_await (*lease)->Execute(sql, args);
}

asio::awaitable<Result<void>> PingOnPool(std::shared_ptr<Pool> pool) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  Result<Executed> executed = co_await (*lease)->ExecuteSimple("");
  if (!executed) co_return std::unexpected(executed.error());
  if (executed->server_error) co_return std::unexpected(*executed->server_error);
  co_return Result<void>();
}

asio::awaitable<Result<std::unique_ptr<Tx>>> BeginOnPool(std::shared_ptr<Pool> pool, Context ctx) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  Result<Executed> begun = co_await (*lease)->ExecuteSimple("begin");
  if (!begun) co_return std::unexpected(begun.error());
  if (begun->server_error) co_return std::unexpected(*begun->server_error);
  co_return std::make_unique<Transaction>(ctx, std::move(*lease));
}

}  // namespace

struct Pool::Idle {
  std::unique_ptr<Connection> conn;
  Clock::time_point since;
};

// An operation waiting for a connection. It receives a released connection,
// or null: a place of the limit in which to open a new one.
struct Pool::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code,
                                              std::unique_ptr<Connection>)>
      channel;
};

Lease::Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  Lease previous(std::move(*this));
  pool_ = std::move(other.pool_);
  conn_ = std::move(other.conn_);
  return *this;
}

Lease::~Lease() {
  if (conn_) pool_->Return(std::move(conn_));
}

Pool::Pool(Context ctx, ConnConfig config, PoolOptions options)
    : ctx_(ctx),
      config_(std::move(config)),
      options_(options),
      max_connections_(options.max_connections ? options.max_connections : DefaultMaxConnections()),
      maintenance_([this](std::stop_token stop) { Maintain(std::move(stop)); }) {}

Pool::~Pool() = default;

asio::awaitable<Result<Lease>> Pool::Acquire() {
  std::unique_ptr<Connection> conn;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      conn = std::move(idle_.back().conn);
      idle_.pop_back();
    } else if (open_ < max_connections_) {
      ++open_;
    } else {
      waiter = std::make_shared<Waiter>(ctx_.executor());
      waiters_.push_back(waiter);
    }
  }
  if (waiter) {
    auto [error, granted] =
        co_await waiter->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    conn = std::move(granted);
  }
  // A connection the server has dropped is replaced in its place. One that
  // comes from another thread is watched from this one's reactor from now on.
  const asio::any_io_executor here = co_await asio::this_coro::executor;
  if (conn && conn->LooksAlive() && conn->MoveTo(here)) {
    co_return Lease(shared_from_this(), std::move(conn));
  }
  conn.reset();
  Result<std::unique_ptr<Connection>> opened = co_await Connect(config_);
  if (!opened) {
    FreeSlot();
    co_return std::unexpected(opened.error());
  }
  co_return Lease(shared_from_this(), std::move(*opened));
}

void Pool::Return(std::unique_ptr<Connection> conn) {
  const Clock::time_point now = Clock::now();
  if (!conn->Reusable() || now - conn->opened_at() >= options_.max_lifetime) {
    conn.reset();
    FreeSlot();
    return;
  }
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      idle_.push_back({std::move(conn), now});
      return;
    }
    waiter = std::move(waiters_.front());
    waiters_.pop_front();
  }
  waiter->channel.try_send(boost::system::error_code(), std::move(conn));
}

void Pool::FreeSlot() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      --open_;
      return;
    }
    waiter = std::move(waiters_.front());
    waiters_.pop_front();
  }
  waiter->channel.try_send(boost::system::error_code(), nullptr);
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(mutex_);
  PoolStats stats{open_, idle_.size(), waiters_.size(), 0};
  for (const Idle& idle : idle_) stats.prepares += idle.conn->prepares();
  return stats;
}

void Pool::CloseExpired(Clock::time_point now) {
  std::vector<Idle> expired;
  {
    std::lock_guard lock(mutex_);
    auto too_old = [&](const Idle& idle) {
      return now - idle.since >= options_.max_idle ||
             now - idle.conn->opened_at() >= options_.max_lifetime;
    };
    auto kept = std::stable_partition(idle_.begin(), idle_.end(),
                                      [&](const Idle& idle) { return !too_old(idle); });
    expired.assign(std::make_move_iterator(kept), std::make_move_iterator(idle_.end()));
    idle_.erase(kept, idle_.end());
    // Nobody waits while connections are idle, so the places simply free up.
    open_ -= expired.size();
  }
}

void Pool::Maintain(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wakeup;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    wakeup.wait_for(lock, stop, options_.maintenance_interval, [] { return false; });
    if (!stop.stop_requested()) CloseExpired(Clock::now());
  }
}

asio::awaitable<Result<std::unique_ptr<Tx>>> Pool::Begin(Context ctx) {
  co_return co_await OnContext(ctx, BeginOnPool(shared_from_this(), ctx));
}

asio::awaitable<Result<CommandTag>> Pool::Exec(Context ctx, std::string_view sql, Args args) {
  co_return CommandTagOf(
      co_await OnContext(ctx, RunOnPool(shared_from_this(), std::string(sql), std::move(args))));
}

asio::awaitable<Result<void>> Pool::Ping(Context ctx) {
  co_return co_await OnContext(ctx, PingOnPool(shared_from_this()));
}

asio::awaitable<Result<Rows>> Pool::Query(Context ctx, std::string_view sql, Args args) {
  co_return RowsOf(
      co_await OnContext(ctx, RunOnPool(shared_from_this(), std::string(sql), std::move(args))));
}

asio::awaitable<Row> Pool::QueryRow(Context ctx, std::string_view sql, Args args) {
  co_return Row(co_await Query(ctx, sql, std::move(args)));
}

Result<std::shared_ptr<Pool>> NewPool(Context ctx, std::string_view connection_string,
                                      PoolOptions options) {
  Result<ConnConfig> config = ParseConnString(connection_string);
  if (!config) return std::unexpected(config.error());
  return std::make_shared<Pool>(ctx, std::move(*config), options);
}

Result<std::shared_ptr<Client>> TryNewClient(Context ctx, std::string_view connection_string) {
  return NewPool(ctx, connection_string);
}

std::shared_ptr<Client> NewClient(Context ctx, std::string_view connection_string,
                                  log::Logger& logger) {
  Result<std::shared_ptr<Pool>> pool = NewPool(ctx, connection_string);
  if (pool) return *pool;
  log::WriteAll(2, "Unable to create connection pool: " + pool.error().message + "\n");
  logger.Error("Unable to create connection pool: ", pool.error().message);
  std::exit(1);
}

}  // namespace tracker::database
