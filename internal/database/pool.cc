#include "internal/database/pool.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdlib>
#include <unordered_map>

#include "internal/database/connect.h"
#include "internal/database/connection.h"
#include "internal/database/on_context.h"
#include "internal/database/transaction.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A statement that runs this long, or longer, is long: short statements keep
// out of the pipeline it is in.
constexpr std::chrono::milliseconds kLongStatement(2);

std::size_t DefaultMaxConnections() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

// The reactor an executor's work runs on.
const void* ReactorOf(const asio::any_io_executor& executor) {
  return &asio::query(executor, asio::execution::context);
}

asio::awaitable<Result<void>> PingOnPool(std::shared_ptr<Pool> pool) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  LeaseOutcome pinged = co_await RunOnLease(std::move(*lease), "", {}, /*simple=*/true);
  Result<Executed>& executed = pinged.first;
  if (!executed) co_return std::unexpected(executed.error());
  if (executed->server_error) co_return std::unexpected(*executed->server_error);
  co_return Result<void>();
}

asio::awaitable<Result<std::unique_ptr<Tx>>> BeginOnPool(std::shared_ptr<Pool> pool) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  LeaseOutcome begun = co_await RunOnLease(std::move(*lease), "begin", {}, /*simple=*/true);
  if (!begun.first) co_return std::unexpected(begun.first.error());
  if (begun.first->server_error) co_return std::unexpected(*begun.first->server_error);
  co_return std::make_unique<Transaction>(std::move(begun.second));
}

}  // namespace

struct PoolMember {
  explicit PoolMember(const asio::any_io_executor& executor)
      : home(asio::make_strand(executor)),
        reactor(ReactorOf(executor)),
        opened(home, asio::steady_timer::time_point::max()) {}

  // Free for plain statements.
  bool Shareable() const { return !leased && !retired && !reserved_for; }
  // Open, shareable and with nothing in flight.
  bool Idle() const { return conn && in_flight == 0 && Shareable(); }
  // A statement sent now would wait for a long one: one known to be long is
  // in flight, or the first in flight has been running that long already.
  bool Slow(Clock::time_point now) const {
    return long_in_flight > 0 || (conn && in_flight > 0 && now - front_since >= kLongStatement);
  }
  // Counts one more statement in flight.
  void Count(bool is_long, Clock::time_point now) {
    if (in_flight == 0) front_since = now;
    ++in_flight;
    if (is_long) ++long_in_flight;
  }

  // The thread the connection belongs to: its plain statements run on this
  // strand, on the reactor that watches its socket (a lease borrows it).
  // Changed under the pool's lock, only while nothing is in flight.
  asio::any_io_executor home;
  const void* reactor;

  // Used on `home`: the opening of the connection, which statements wait for.
  asio::steady_timer opened;
  bool open_done = false;
  std::optional<Error> open_error;

  // Under the pool's lock.
  std::shared_ptr<Connection> conn;  // null while opening
  std::size_t in_flight = 0;         // plain statements sent to it or on their way
  std::size_t long_in_flight = 0;    // of those, the ones known to be long
  // When the first statement in flight got to the front of the pipeline (or
  // the connection opened, for one that waited for that).
  Clock::time_point front_since = Clock::now();
  bool leased = false;
  bool retired = false;  // takes nothing more; closed once its statements are done
  std::shared_ptr<PoolWaiter> reserved_for;  // a waiting lease it drains for
  Clock::time_point idle_since = Clock::now();
};

struct PoolWaiter {
  PoolWaiter(const asio::any_io_executor& executor, bool wants_lease, bool is_long)
      : channel(executor, 1), wants_lease(wants_lease), is_long(is_long) {}

  asio::experimental::concurrent_channel<void(boost::system::error_code,
                                              std::shared_ptr<PoolMember>)>
      channel;
  const bool wants_lease;
  const bool is_long;              // a plain statement known to be long
  PoolMember* reserved = nullptr;  // the member draining for it (under the pool's lock)
};

Lease::Lease(std::shared_ptr<Pool> pool, std::shared_ptr<PoolMember> member,
             asio::any_io_executor executor)
    : pool_(std::move(pool)), member_(std::move(member)), executor_(std::move(executor)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  Lease previous(std::move(*this));
  pool_ = std::move(other.pool_);
  member_ = std::move(other.member_);
  executor_ = std::move(other.executor_);
  return *this;
}

Lease::~Lease() {
  if (member_) pool_->Release(std::move(member_));
}

Connection* Lease::operator->() const { return member_->conn.get(); }

Pool::Pool(Context ctx, ConnConfig config, PoolOptions options)
    : ctx_(ctx),
      config_(std::move(config)),
      options_(options),
      max_connections_(options.max_connections ? options.max_connections : DefaultMaxConnections()),
      maintenance_([this](std::stop_token stop) { Maintain(std::move(stop)); }) {}

Pool::~Pool() = default;

// --- plain statements ------------------------------------------------------------

asio::awaitable<Result<Executed>> Pool::Run(std::string_view sql, const Args& args) {
  const asio::any_io_executor here = co_await asio::this_coro::executor;
  for (;;) {
    auto [member, is_long] = co_await Share(here, sql);
    std::optional<Result<Executed>> outcome = co_await asio::co_spawn(
        member->home, RunOn(shared_from_this(), member, sql, args, is_long), Uncancelled());
    if (outcome) co_return std::move(*outcome);
  }
}

asio::awaitable<std::pair<std::shared_ptr<PoolMember>, bool>> Pool::Share(
    const asio::any_io_executor& here, std::string_view sql) {
  std::shared_ptr<PoolMember> member;
  std::shared_ptr<PoolWaiter> waiter;
  bool is_long = false;
  {
    std::lock_guard lock(mutex_);
    is_long = long_texts_.contains(sql);
    member = PickShared(here, is_long);
    if (!member) {
      waiter = std::make_shared<PoolWaiter>(ctx_.executor(), false, is_long);
      waiters_.push_back(waiter);
    }
  }
  if (member) co_return std::pair(member, is_long);
  auto [error, granted] = co_await waiter->channel.async_receive(
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
  if (granted) co_return std::pair(granted, is_long);
  // A freed place of the limit: a connection opens in it.
  std::lock_guard lock(mutex_);
  member = NewMember(here);
  member->Count(is_long, Clock::now());
  co_return std::pair(member, is_long);
}

std::shared_ptr<PoolMember> Pool::PickShared(const asio::any_io_executor& here, bool is_long) {
  const Clock::time_point now = Clock::now();
  const void* reactor = ReactorOf(here);
  // The least loaded of the shared connections that `fits`, those of this
  // thread first.
  auto least = [&](auto fits) {
    std::shared_ptr<PoolMember> best_here;
    std::shared_ptr<PoolMember> best;
    for (const std::shared_ptr<PoolMember>& member : members_) {
      if (!member->Shareable() || !fits(*member)) continue;
      if (!best || member->in_flight < best->in_flight) best = member;
      if (member->reactor == reactor && (!best_here || member->in_flight < best_here->in_flight)) {
        best_here = member;
      }
    }
    return std::pair(best_here, best);
  };
  auto clear = [now](const PoolMember& member) { return !member.Slow(now); };
  auto any = [](const PoolMember&) { return true; };

  // A clear one of this thread's own, else a new one for this thread, else
  // another thread's, whose statements then take a hop there and back; the
  // one with the fewest long statements when every one is slow. A long
  // statement rather waits on a slow one of this thread: the connections
  // elsewhere stay clear for short ones, and its answer, often large, is read
  // on the thread that uses it.
  auto [clear_here, clear_elsewhere] = least(clear);
  std::shared_ptr<PoolMember> chosen = clear_here;
  if (!chosen && open_ < max_connections_) {
    ++open_;
    chosen = NewMember(here);
  }
  if (!chosen && is_long) chosen = least(any).first;
  if (!chosen) chosen = Adopt(here);
  if (!chosen) chosen = clear_elsewhere;
  if (!chosen) {
    auto fewest_long = [](const auto& a, const auto& b) {
      return std::pair(a->long_in_flight, a->in_flight) <
             std::pair(b->long_in_flight, b->in_flight);
    };
    for (const std::shared_ptr<PoolMember>& member : members_) {
      if (member->Shareable() && (!chosen || fewest_long(member, chosen))) chosen = member;
    }
  }
  if (chosen) chosen->Count(is_long, now);
  return chosen;
}

std::shared_ptr<PoolMember> Pool::Adopt(const asio::any_io_executor& here) {
  // Counted in place: this runs under the lock for every statement of a thread
  // that has no connection, and the members are few.
  auto has_another = [this](const PoolMember& idle) {
    return std::any_of(members_.begin(), members_.end(), [&idle](const auto& member) {
      return member.get() != &idle && member->reactor == idle.reactor && member->Shareable();
    });
  };
  for (const std::shared_ptr<PoolMember>& member : members_) {
    if (member->Idle() && has_another(*member)) {
      member->home = asio::make_strand(here);
      member->reactor = ReactorOf(here);
      return member;
    }
  }
  return nullptr;
}

std::shared_ptr<PoolMember> Pool::NewMember(const asio::any_io_executor& here) {
  auto member = std::make_shared<PoolMember>(here);
  members_.push_back(member);
  // Posted, since spawning may run the opening at once, and the lock is held.
  asio::post(member->home, [pool = shared_from_this(), member] {
    asio::co_spawn(member->home, Open(pool, member), asio::detached);
  });
  return member;
}

asio::awaitable<void> Pool::Open(std::shared_ptr<Pool> pool, std::shared_ptr<PoolMember> member) {
  Result<std::shared_ptr<Connection>> opened = co_await Connect(pool->config_);
  {
    std::lock_guard lock(pool->mutex_);
    if (opened) {
      member->conn = *opened;
      member->front_since = Clock::now();
    } else {
      member->retired = true;  // its statements all get the error
    }
  }
  if (!opened) member->open_error = opened.error();
  member->open_done = true;
  member->opened.cancel();
}

asio::awaitable<std::optional<Result<Executed>>> Pool::RunOn(std::shared_ptr<Pool> pool,
                                                             std::shared_ptr<PoolMember> member,
                                                             std::string_view sql, const Args& args,
                                                             bool is_long) {
  if (!member->open_done) {
    co_await member->opened.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  std::optional<Result<Executed>> outcome;
  if (member->open_error) {
    outcome = std::unexpected(*member->open_error);
  } else if (Connection& conn = *member->conn;
             !conn.Failed() && (!conn.Idle() || (conn.LooksAlive() && conn.MoveTo(member->home)))) {
    outcome = co_await conn.Execute(sql, args);
  }
  pool->Finished(member, sql, is_long, /*dead=*/!outcome);
  co_return outcome;
}

void Pool::Finished(const std::shared_ptr<PoolMember>& member, std::string_view sql, bool is_long,
                    bool dead) {
  const Clock::time_point now = Clock::now();
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    // Answers come in order: this statement was at the front since then.
    const bool took_long = now - member->front_since >= kLongStatement;
    if (!dead && took_long && !long_texts_.contains(sql)) {
      long_texts_.emplace(sql);
    } else if (!dead && !took_long && !long_texts_.empty()) {
      if (auto known = long_texts_.find(sql); known != long_texts_.end()) long_texts_.erase(known);
    }
    member->front_since = now;
    --member->in_flight;
    if (is_long) --member->long_in_flight;
    if (dead || (member->conn && member->conn->Failed())) member->retired = true;
    if (member->in_flight == 0) {
      member->idle_since = now;
      if (member->conn && now - member->conn->opened_at() >= options_.max_lifetime) {
        member->retired = true;
      }
      if (member->retired) {
        Remove(member, grants);
      } else if (member->reserved_for) {
        std::shared_ptr<PoolWaiter> waiter = member->reserved_for;
        Unreserve(waiter);
        std::erase(waiters_, waiter);
        member->leased = true;
        grants.emplace_back(std::move(waiter), member);
      } else {
        Offer(member, grants);
      }
    }
  }
  Deliver(grants);
}

// --- leases --------------------------------------------------------------------

asio::awaitable<Result<Lease>> Pool::Acquire() {
  const asio::any_io_executor here = co_await asio::this_coro::executor;
  std::shared_ptr<PoolMember> member;
  std::shared_ptr<PoolWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    member = PickIdle(here);
    if (member) {
      member->leased = true;
    } else if (open_ < max_connections_) {
      ++open_;
    } else {
      waiter = std::make_shared<PoolWaiter>(ctx_.executor(), true, false);
      waiters_.push_back(waiter);
      Reserve(waiter);
    }
  }
  if (waiter) {
    auto [error, granted] = co_await waiter->channel.async_receive(asio::bind_cancellation_slot(
        asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    member = std::move(granted);
  }
  if (member) {
    // A connection the server has dropped is replaced in its place.
    Connection& conn = *member->conn;
    if (!conn.Failed() && conn.LooksAlive() && conn.MoveTo(here)) {
      asio::any_io_executor strand =
          member->reactor == ReactorOf(here) ? member->home : asio::make_strand(here);
      co_return Lease(shared_from_this(), std::move(member), std::move(strand));
    }
    std::lock_guard lock(mutex_);
    member->retired = true;
    std::erase(members_, member);
  }
  Result<std::shared_ptr<Connection>> opened = co_await Connect(config_);
  if (!opened) {
    Grants grants;
    {
      std::lock_guard lock(mutex_);
      FreeSlot(grants);
    }
    Deliver(grants);
    co_return std::unexpected(opened.error());
  }
  auto fresh = std::make_shared<PoolMember>(here);
  fresh->open_done = true;
  fresh->conn = std::move(*opened);
  fresh->leased = true;
  {
    std::lock_guard lock(mutex_);
    members_.push_back(fresh);
  }
  asio::any_io_executor strand = fresh->home;
  co_return Lease(shared_from_this(), std::move(fresh), std::move(strand));
}

std::shared_ptr<PoolMember> Pool::PickIdle(const asio::any_io_executor& here) {
  const void* reactor = ReactorOf(here);
  std::shared_ptr<PoolMember> chosen;
  for (const std::shared_ptr<PoolMember>& member : members_) {
    if (!member->Idle()) continue;
    if (member->reactor == reactor) return member;
    if (!chosen) chosen = member;
  }
  return chosen;
}

void Pool::Reserve(const std::shared_ptr<PoolWaiter>& waiter) {
  // The shared connection closest to having nothing in flight stops taking
  // statements until the lease has it; a slow one would keep the lease waiting.
  const Clock::time_point now = Clock::now();
  auto sooner = [now](const auto& a, const auto& b) {
    return std::pair(a->Slow(now), a->in_flight) < std::pair(b->Slow(now), b->in_flight);
  };
  std::shared_ptr<PoolMember> chosen;
  for (const std::shared_ptr<PoolMember>& member : members_) {
    if (member->Shareable() && (!chosen || sooner(member, chosen))) chosen = member;
  }
  if (!chosen) return;  // the next lease to end serves it
  chosen->reserved_for = waiter;
  waiter->reserved = chosen.get();
}

void Pool::Unreserve(const std::shared_ptr<PoolWaiter>& waiter) {
  if (!waiter->reserved) return;
  waiter->reserved->reserved_for.reset();
  waiter->reserved = nullptr;
}

void Pool::Release(std::shared_ptr<PoolMember> member) {
  const Clock::time_point now = Clock::now();
  Connection& conn = *member->conn;
  const bool reusable = conn.Reusable() && conn.MoveTo(member->home) &&
                        now - conn.opened_at() < options_.max_lifetime;
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    member->leased = false;
    member->idle_since = now;
    if (reusable) {
      Offer(member, grants);
    } else {
      member->retired = true;
      Remove(member, grants);
    }
  }
  Deliver(grants);
}

// --- waiters -------------------------------------------------------------------

void Pool::Offer(const std::shared_ptr<PoolMember>& member, Grants& grants) {
  // The first waiting lease takes the connection; otherwise every waiting
  // statement shares it.
  auto lease = std::find_if(waiters_.begin(), waiters_.end(),
                            [](const auto& waiter) { return waiter->wants_lease; });
  if (lease != waiters_.end()) {
    std::shared_ptr<PoolWaiter> waiter = std::move(*lease);
    waiters_.erase(lease);
    Unreserve(waiter);
    member->leased = true;
    grants.emplace_back(std::move(waiter), member);
    return;
  }
  const Clock::time_point now = Clock::now();
  for (std::shared_ptr<PoolWaiter>& waiter : waiters_) {
    member->Count(waiter->is_long, now);
    grants.emplace_back(std::move(waiter), member);
  }
  waiters_.clear();
}

void Pool::Remove(const std::shared_ptr<PoolMember>& member, Grants& grants) {
  std::erase(members_, member);
  if (std::shared_ptr<PoolWaiter> waiter = member->reserved_for) {
    // The lease it drained for opens a connection in its place.
    Unreserve(waiter);
    std::erase(waiters_, waiter);
    grants.emplace_back(std::move(waiter), nullptr);
    return;
  }
  FreeSlot(grants);
}

void Pool::FreeSlot(Grants& grants) {
  if (waiters_.empty()) {
    --open_;
    return;
  }
  std::shared_ptr<PoolWaiter> waiter = std::move(waiters_.front());
  waiters_.pop_front();
  Unreserve(waiter);
  grants.emplace_back(std::move(waiter), nullptr);
}

void Pool::Deliver(Grants& grants) {
  for (auto& [waiter, member] : grants) {
    waiter->channel.try_send(boost::system::error_code(), std::move(member));
  }
}

// --- upkeep --------------------------------------------------------------------

PoolStats Pool::Stats() const {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  PoolStats stats{open_, 0, waiters_.size(), 0};
  for (const std::shared_ptr<PoolMember>& member : members_) {
    stats.in_flight += member->in_flight;
    stats.leased += member->leased ? 1 : 0;
    stats.slow += member->Shareable() && member->Slow(now) ? 1 : 0;
    if (!member->Idle()) continue;
    ++stats.idle;
    stats.prepares += member->conn->prepares();
  }
  return stats;
}

void Pool::CloseExpired(Clock::time_point now) {
  std::vector<std::shared_ptr<PoolMember>> expired;
  {
    std::lock_guard lock(mutex_);
    auto too_old = [&](const std::shared_ptr<PoolMember>& member) {
      return member->Idle() && (now - member->idle_since >= options_.max_idle ||
                                now - member->conn->opened_at() >= options_.max_lifetime);
    };
    auto kept = std::stable_partition(members_.begin(), members_.end(),
                                      [&](const auto& member) { return !too_old(member); });
    expired.assign(std::make_move_iterator(kept), std::make_move_iterator(members_.end()));
    members_.erase(kept, members_.end());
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
  co_return co_await OnContext(ctx, BeginOnPool(shared_from_this()));
}

asio::awaitable<Result<CommandTag>> Pool::Exec(Context, std::string_view sql, Args args) {
  co_return CommandTagOf(co_await Run(sql, args));
}

asio::awaitable<Result<void>> Pool::Ping(Context ctx) {
  co_return co_await OnContext(ctx, PingOnPool(shared_from_this()));
}

asio::awaitable<Result<Rows>> Pool::Query(Context, std::string_view sql, Args args) {
  co_return RowsOf(co_await Run(sql, args));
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

std::shared_ptr<Pool> NewClient(Context ctx, std::string_view connection_string,
                                log::Logger& logger) {
  Result<std::shared_ptr<Pool>> pool = NewPool(ctx, connection_string);
  if (pool) return *pool;
  log::WriteAll(2, "Unable to create connection pool: " + pool.error().message + "\n");
  logger.Error("Unable to create connection pool: ", pool.error().message);
  std::exit(1);
}

}  // namespace tracker::database
