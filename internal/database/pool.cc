/*
 * Runs SQL over a bounded set of connections that statements share and transactions and pings
 * lease. A plain statement gets a seat from Share, runs on its connection's strand in RunOn and
 * reports to Finished; a lease comes from Acquire and ends in Release. Both ends lead to Quiet,
 * Offer, Remove or FreeSlot, which decide under mutex_ who gets the freed connection or place and
 * collect the answers in Grants. Deliver sends those after the lock is released. open_ counts
 * places, not live connections, so a place handed from one operation to the next leaves it
 * unchanged.
 */
#include "internal/database/pool.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>
#include <condition_variable>
#include <cstdlib>

#include "internal/concurrency/one_shot.h"
#include "internal/database/connect.h"
#include "internal/database/connection.h"
#include "internal/database/on_context.h"
#include "internal/database/placement.h"
#include "internal/database/transaction.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// hardware_concurrency() may return 0 when the number is unknown, and the floor of 4 covers that
// too: 0 or 2 threads give 4 connections, 16 threads give 16.
std::size_t DefaultMaxConnections() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

// The reactor an executor's work runs on.
Thread ReactorOf(const asio::any_io_executor& executor) {
  // The address of the execution context serves as the reactor's identity. A strand answers with
  // the context beneath it, so a strand and a plain executor of one reactor compare equal.
  return &asio::query(executor, asio::execution::context);
}

// Takes one off `count` unless that would leave zero.
bool TakeOneOffUnlessLast(std::atomic<std::size_t>& count) {
  std::size_t seen = count.load();
  while (seen > 1) {
    // A failed exchange reloads `seen`, so the loop tests the bound again. A count of 3 becomes 2
    // and gives true; a count of 1 stays and gives false, which leaves the last step to the caller
    // under the lock.
    if (count.compare_exchange_weak(seen, seen - 1)) return true;
  }
  return false;
}

// Two kinds of failure are told apart: `executed` holds an error when the statement got no result,
// and server_error when the server answered with one. The lease comes back inside `pinged` and
// ends with this frame.
asio::awaitable<Result<void>> PingOnPool(std::shared_ptr<Pool> pool) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  LeaseOutcome pinged = co_await RunOnLease(std::move(*lease), "", {}, /*simple=*/true);
  Result<Executed>& executed = pinged.first;
  if (!executed) co_return std::unexpected(executed.error());
  if (executed->server_error) co_return std::unexpected(*executed->server_error);
  co_return Result<void>();
}

// On success the lease moves on into the Transaction, which then holds the connection. On either
// error it is still in `begun`, so leaving the coroutine gives it back through Release.
asio::awaitable<Result<std::unique_ptr<Tx>>> BeginOnPool(std::shared_ptr<Pool> pool) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  LeaseOutcome begun = co_await RunOnLease(std::move(*lease), "begin", {}, /*simple=*/true);
  if (!begun.first) co_return std::unexpected(begun.first.error());
  if (begun.first->server_error) co_return std::unexpected(*begun.first->server_error);
  co_return std::make_unique<Transaction>(std::move(begun.second));
}

// The statements run with the lease in their own frame, which gives it back
// at their end, whatever happens to the caller meanwhile.
asio::awaitable<ExecutedTogether> TransactOn(Lease lease,
                                             const std::vector<Statement>& statements) {
  co_return co_await lease->ExecuteAsTransaction(statements);
}

asio::awaitable<Result<ExecutedTogether>> TransactOnPool(std::shared_ptr<Pool> pool,
                                                         const std::vector<Statement>& statements) {
  Result<Lease> lease = co_await pool->Acquire();
  if (!lease) co_return std::unexpected(lease.error());
  // Copied out first, because the next line moves the lease away and the order in which arguments
  // are evaluated is not fixed.
  const asio::any_io_executor strand = lease->executor();
  co_return co_await OnExecutor(strand, TransactOn(std::move(*lease), statements));
}

}  // namespace

// A shared member starts as kOpening and becomes kShared once connected; kReserved while it drains
// for a waiting lease, kLeased while one holds it, and kRetired when it takes nothing more. A
// retired member leaves the list when its last statement ends.
struct PoolMember {
  explicit PoolMember(const asio::any_io_executor& executor)
      : home(asio::make_strand(executor)), thread(ReactorOf(executor)) {}

  ConnectionView View() const {
    // Called with the pool's lock held. The counters may still fall while they are read, but
    // in_flight cannot reach zero meanwhile, so an idle connection is not mistaken for a busy one
    // or the reverse.
    return {thread, state, in_flight.load(), long_in_flight.load(), front_since.load()};
  }
  // Counts one more statement in flight (under the pool's lock).
  void Count(bool is_long, Clock::time_point now) {
    // Only the first statement starts the clock; one that joins others must not reset the start of
    // the statement at the front.
    if (in_flight == 0) front_since = now;
    ++in_flight;
    if (is_long) ++long_in_flight;
  }
  // Moves an idle connection to the thread of `executor` (under the pool's lock).
  void MoveHome(const asio::any_io_executor& executor) {
    home = asio::make_strand(executor);
    thread = ReactorOf(executor);
  }

  // The thread the connection belongs to: its plain statements run on this
  // strand, on the reactor that watches its socket (a lease borrows it).
  // Changed under the pool's lock, only while nothing is in flight.
  asio::any_io_executor home;
  Thread thread;

  // Used on `home`: the opening of the connection, which statements wait for.
  concurrency::OneShot opened;
  // Written before `opened` fires and read after waiting for it, which is what orders the two
  // without the lock.
  std::optional<Error> open_error;

  // Under the pool's lock.
  ConnectionState state = ConnectionState::kOpening;
  std::shared_ptr<Connection> conn;  // null until open
  // The waiting lease it drains for; kept when it retires meanwhile, so that
  // the lease gets its place of the limit.
  std::shared_ptr<PoolWaiter> reserved_for;
  Clock::time_point idle_since = Clock::now();

  // Counted under the pool's lock. A statement's end takes itself off without
  // it, except the last: so under the lock a count above zero stays so.
  std::atomic<std::size_t> in_flight = 0;
  std::atomic<std::size_t> long_in_flight = 0;
  // When the first statement in flight got to the front of the pipeline (or
  // the connection opened, for one that waited for that).
  std::atomic<Clock::time_point> front_since = Clock::now();
};

namespace {

// A member around a connection opened for a lease.
std::shared_ptr<PoolMember> LeasedMember(const asio::any_io_executor& here,
                                         std::shared_ptr<Connection> conn) {
  auto member = std::make_shared<PoolMember>(here);
  // The connection is open already. Statements that share this member after the lease still wait
  // on `opened` in RunOn and would hang if it had not fired.
  member->opened.Fire();
  member->conn = std::move(conn);
  member->state = ConnectionState::kLeased;
  return member;
}

// The members as placement sees them, in the same order.
using Views = boost::container::small_vector<ConnectionView, 16>;
// An index that placement returns is used directly on `members`, so it holds only as long as the
// lock is kept. Up to 16 views fit without a heap allocation.
Views ViewsOf(const std::vector<std::shared_ptr<PoolMember>>& members) {
  Views views;
  for (const std::shared_ptr<PoolMember>& member : members) views.push_back(member->View());
  return views;
}

}  // namespace

struct PoolWaiter {
  PoolWaiter(const asio::any_io_executor& executor, bool wants_lease, bool is_long)
      : channel(executor, 1), wants_lease(wants_lease), is_long(is_long) {}

  // Room for one message lets a grant arrive before the waiter has begun to receive: the waiter is
  // queued under the lock but starts receiving after releasing it, and Deliver may run on another
  // thread in between.
  asio::experimental::concurrent_channel<void(boost::system::error_code,
                                              std::shared_ptr<PoolMember>)>
      channel;
  const bool wants_lease;
  const bool is_long;              // a plain statement known to be long
  // A plain pointer, since the member already owns the waiter through reserved_for and two shared
  // pointers would keep each other alive. Unreserve clears both sides.
  PoolMember* reserved = nullptr;  // the member draining for it (under the pool's lock)
};

Lease::Lease(std::shared_ptr<Pool> pool, std::shared_ptr<PoolMember> member,
             asio::any_io_executor executor)
    : pool_(std::move(pool)), member_(std::move(member)), executor_(std::move(executor)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  // Takes over the connection held so far, so that its destructor releases it on return. Assigning
  // over member_ directly would drop the pointer without telling the pool, and the place would
  // stay taken.
  Lease previous(std::move(*this));
  pool_ = std::move(other.pool_);
  member_ = std::move(other.member_);
  executor_ = std::move(other.executor_);
  return *this;
}

Lease::~Lease() {
  // A moved-from or default lease has a null member_ and gives nothing back.
  if (member_) pool_->Release(std::move(member_));
}

Connection* Lease::operator->() const { return member_->conn.get(); }

// The maintenance thread starts in the last initializer, when the options, lock and lists it reads
// already exist.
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
    Seat seat = co_await Share(here, sql);
    // Read without the lock: the seat is counted in flight, and a member's home changes only while
    // nothing is. It is copied because the seat is moved in the next call.
    const asio::any_io_executor home = seat.member->home;
    std::optional<Result<Executed>> outcome = co_await asio::co_spawn(
        home, RunOn(shared_from_this(), std::move(seat), sql, args), Uncancelled());
    // An empty outcome means the statement was not sent, so another round cannot run it twice.
    // RunOn has retired the dead connection by then.
    if (outcome) co_return std::move(*outcome);
  }
}

asio::awaitable<Pool::Seat> Pool::Share(const asio::any_io_executor& here, std::string_view sql) {
  Seat seat;
  std::shared_ptr<PoolWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    // The pointer outlives the lock because an unordered_map keeps its elements in place when it
    // grows, and entries are not erased.
    seat.text_is_long = &TextIsLong(sql);
    seat.is_long = seat.text_is_long->load();
    seat.member = TakeShared(here, seat.is_long);
    if (!seat.member) {
      waiter = std::make_shared<PoolWaiter>(ctx_.executor(), false, seat.is_long);
      waiters_.push_back(waiter);
    }
  }
  if (seat.member) co_return seat;
  // The empty cancellation slot keeps the caller's cancellation away from the wait. A waiter that
  // left early would strand its grant: a connection counted as busy, or a place of the limit
  // nobody uses.
  auto [error, granted] = co_await waiter->channel.async_receive(
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
  seat.member = std::move(granted);
  // Offer has already counted this statement on the connection, so it must not be counted again
  // here.
  if (seat.member) co_return seat;
  // A freed place of the limit: a connection opens in it.
  std::lock_guard lock(mutex_);
  // open_ is not raised, since FreeSlot or Remove left the place counted when it passed it on.
  seat.member = NewMember(here);
  seat.member->Count(seat.is_long, Clock::now());
  co_return seat;
}

std::atomic<bool>& Pool::TextIsLong(std::string_view sql) {
  auto known = texts_.find(sql);
  // The lookup works on the view; a string is built only for a text seen for the first time, which
  // starts out as short.
  if (known == texts_.end()) known = texts_.try_emplace(std::string(sql), false).first;
  return known->second;
}

// Choosing and counting happen under one hold of the lock. If they were apart, a lease could take
// an idle connection between the two.
std::shared_ptr<PoolMember> Pool::TakeShared(const asio::any_io_executor& here, bool is_long) {
  using Kind = StatementPlacement::Kind;
  const Clock::time_point now = Clock::now();
  const Views views = ViewsOf(members_);
  const StatementPlacement placed = PlaceStatement(
      {views.data(), views.size()}, {ReactorOf(here), open_ < max_connections_, now}, is_long);
  std::shared_ptr<PoolMember> member;
  switch (placed.kind) {
    case Kind::kWait:
      return nullptr;
    case Kind::kOpen:
      ++open_;
      member = NewMember(here);
      break;
    case Kind::kAdopt:
      member = members_[placed.index];
      // Moves only the bookkeeping. The socket follows in RunOn, where MoveTo is called with the
      // new home before the first statement is sent.
      member->MoveHome(here);
      break;
    case Kind::kRun:
      member = members_[placed.index];
      break;
  }
  member->Count(is_long, now);
  return member;
}

// The caller must have a place in open_ for it and must count its statement before unlocking, so
// that the member is in flight while it opens and the end of its last statement can remove it if
// opening fails.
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
      // A waiting lease may have reserved the member while it was opening; that state is kept, so
      // the connection drains for the lease instead of taking new statements.
      if (member->state == ConnectionState::kOpening) member->state = ConnectionState::kShared;
    } else {
      member->state = ConnectionState::kRetired;  // its statements all get the error
    }
  }
  if (!opened) member->open_error = opened.error();
  // Comes last: the statements it wakes read conn and open_error without the lock.
  member->opened.Fire();
}

asio::awaitable<std::optional<Result<Executed>>> Pool::RunOn(std::shared_ptr<Pool> pool, Seat seat,
                                                             std::string_view sql,
                                                             const Args& args) {
  PoolMember& member = *seat.member;
  co_await member.opened.Wait();
  // Stays empty when the connection is found dead before sending, which makes Run try again. A
  // failed opening is a real outcome and goes to the caller. A connection that is not idle skips
  // the liveness check and the move, since others are using it.
  std::optional<Result<Executed>> outcome;
  if (member.open_error) {
    outcome = std::unexpected(*member.open_error);
  } else if (Connection& conn = *member.conn;
             !conn.Failed() && (!conn.Idle() || (conn.LooksAlive() && conn.MoveTo(member.home)))) {
    outcome = co_await conn.Execute(sql, args);
  }
  // Looked at before the statement leaves: a connection with nothing in
  // flight may go to a lease on another thread at once.
  const bool broken = !outcome || (member.conn && member.conn->Failed());
  pool->Finished(seat, /*ran=*/outcome.has_value(), broken);
  co_return outcome;
}

void Pool::Finished(const Seat& seat, bool ran, bool broken) {
  PoolMember& member = *seat.member;
  const Clock::time_point now = Clock::now();
  // Answers come in order: this statement was at the front since then. The
  // ends of one connection's statements follow each other on its strand.
  if (ran) seat.text_is_long->store(now - member.front_since.load() >= kLongStatement);
  member.front_since = now;
  // Uses the flag as it was when the statement was counted, not the value just stored; otherwise
  // additions and subtractions would not match.
  if (seat.is_long) --member.long_in_flight;
  // The common end without the lock: others are still in flight and the state does not change.
  if (!broken && TakeOneOffUnlessLast(member.in_flight)) return;
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    // Statements still in flight on a broken connection end one by one; the one that brings the
    // count to zero removes the member.
    if (broken) member.state = ConnectionState::kRetired;
    if (--member.in_flight == 0) Quiet(seat.member, now, grants);
  }
  Deliver(grants);
}

void Pool::Quiet(const std::shared_ptr<PoolMember>& member, Clock::time_point now, Grants& grants) {
  member->idle_since = now;
  // conn is null when the opening failed. Retiring here overrides a reservation, and Remove then
  // gives the reserving lease the place instead of the connection.
  if (member->conn && now - member->conn->opened_at() >= options_.max_lifetime) {
    member->state = ConnectionState::kRetired;
  }
  switch (member->state) {
    case ConnectionState::kRetired:
      Remove(member, grants);
      break;
    case ConnectionState::kReserved: {
      // A copy is needed: Unreserve resets reserved_for and then still writes through the waiter
      // it was given.
      std::shared_ptr<PoolWaiter> waiter = member->reserved_for;
      Unreserve(waiter);
      std::erase(waiters_, waiter);
      // Set after Unreserve, which turns a reserved member back into a shared one.
      member->state = ConnectionState::kLeased;
      grants.emplace_back(std::move(waiter), member);
      break;
    }
    default:
      Offer(member, grants);
      break;
  }
}

// --- leases --------------------------------------------------------------------

asio::awaitable<Result<Lease>> Pool::Acquire() {
  using Kind = LeasePlacement::Kind;
  const asio::any_io_executor here = co_await asio::this_coro::executor;
  std::shared_ptr<PoolMember> member;
  std::shared_ptr<PoolWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    const Views views = ViewsOf(members_);
    const LeasePlacement placed = PlaceLease(
        {views.data(), views.size()}, {ReactorOf(here), open_ < max_connections_, Clock::now()});
    switch (placed.kind) {
      case Kind::kTake:
        member = members_[*placed.index];
        // Marked before the lock is released, so that no statement or other lease picks it while
        // its socket is checked below.
        member->state = ConnectionState::kLeased;
        break;
      case Kind::kOpen:
        ++open_;
        break;
      case Kind::kWait:
        waiter = std::make_shared<PoolWaiter>(ctx_.executor(), true, false);
        waiters_.push_back(waiter);
        // Otherwise the next lease to end serves it.
        if (placed.index) Reserve(members_[*placed.index], waiter);
        break;
    }
  }
  if (waiter) {
    auto [error, granted] = co_await waiter->channel.async_receive(asio::bind_cancellation_slot(
        asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    // Null stands for a place of the limit, and control then falls through to OpenLease.
    member = std::move(granted);
  }
  if (member) {
    // A connection the server has dropped is replaced in its place.
    Connection& conn = *member->conn;
    if (!conn.Failed() && conn.LooksAlive() && conn.MoveTo(here)) {
      // On the connection's own thread its home strand is reused; on another thread the lease gets
      // a strand of the caller's reactor, and home stays unchanged for the return.
      asio::any_io_executor strand =
          member->thread == ReactorOf(here) ? member->home : asio::make_strand(here);
      co_return Lease(shared_from_this(), std::move(member), std::move(strand));
    }
    std::lock_guard lock(mutex_);
    member->state = ConnectionState::kRetired;
    // Leaves the list but not open_: the place carries over to the connection OpenLease is about
    // to make.
    std::erase(members_, member);
  }
  co_return co_await OpenLease(here);
}

asio::awaitable<Result<Lease>> Pool::OpenLease(asio::any_io_executor here) {
  Result<std::shared_ptr<Connection>> opened = co_await Connect(config_);
  if (!opened) {
    Grants grants;
    {
      std::lock_guard lock(mutex_);
      // The place taken for this connection goes to the next waiter, or back to the limit. Without
      // this each failed connect would shrink the pool by one.
      FreeSlot(grants);
    }
    Deliver(grants);
    co_return std::unexpected(opened.error());
  }
  std::shared_ptr<PoolMember> fresh = LeasedMember(here, std::move(*opened));
  {
    std::lock_guard lock(mutex_);
    // Joins the list already leased, so placement does not see it as free.
    members_.push_back(fresh);
  }
  asio::any_io_executor strand = fresh->home;
  co_return Lease(shared_from_this(), std::move(fresh), std::move(strand));
}

void Pool::Reserve(const std::shared_ptr<PoolMember>& member,
                   const std::shared_ptr<PoolWaiter>& waiter) {
  // The member stops taking statements until the lease has it.
  member->state = ConnectionState::kReserved;
  member->reserved_for = waiter;
  waiter->reserved = member.get();
}

void Pool::Unreserve(const std::shared_ptr<PoolWaiter>& waiter) {
  // Waiters without a reservation pass through unchanged, so callers need not check.
  if (!waiter->reserved) return;
  PoolMember& member = *waiter->reserved;
  member.reserved_for.reset();
  // A member that retired meanwhile stays retired. Otherwise it returns to what it was before, and
  // a null conn shows that it is still opening.
  if (member.state == ConnectionState::kReserved) {
    member.state = member.conn ? ConnectionState::kShared : ConnectionState::kOpening;
  }
  waiter->reserved = nullptr;
}

void Pool::Release(std::shared_ptr<PoolMember> member) {
  const Clock::time_point now = Clock::now();
  Connection& conn = *member->conn;
  // Checked without the lock, as the connection still belongs to the ending lease. The order
  // matters: a connection that is not reusable is not moved back to its home reactor.
  const bool reusable = conn.Reusable() && conn.MoveTo(member->home) &&
                        now - conn.opened_at() < options_.max_lifetime;
  Grants grants;
  {
    std::lock_guard lock(mutex_);
    member->idle_since = now;
    if (reusable) {
      member->state = ConnectionState::kShared;
      Offer(member, grants);
    } else {
      member->state = ConnectionState::kRetired;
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
  // Leases go before statements here, even before those that arrived earlier, because a lease
  // needs a connection with nothing in flight and this one is quiet now.
  if (lease != waiters_.end()) {
    std::shared_ptr<PoolWaiter> waiter = std::move(*lease);
    waiters_.erase(lease);
    // The lease may have been draining a different connection, which goes back to taking
    // statements.
    Unreserve(waiter);
    member->state = ConnectionState::kLeased;
    grants.emplace_back(std::move(waiter), member);
    return;
  }
  const Clock::time_point now = Clock::now();
  for (std::shared_ptr<PoolWaiter>& waiter : waiters_) {
    // Counted before the grant is sent, so the connection does not look idle until the statements
    // resume. Three waiting statements leave in_flight at 3.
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
    // A null member tells the waiter to open its own connection; open_ stays as it is because the
    // place only changes hands.
    grants.emplace_back(std::move(waiter), nullptr);
    return;
  }
  FreeSlot(grants);
}

// With open_ at 4 and someone waiting, the first in line gets the place and open_ stays 4; with
// nobody waiting it drops to 3. Here arrival order alone decides, whether lease or statement.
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
    // Cannot find the channel full: a waiter leaves waiters_ when it is granted, so it is sent one
    // message, and the channel holds one.
    waiter->channel.try_send(boost::system::error_code(), std::move(member));
  }
}

// --- upkeep --------------------------------------------------------------------

PoolStats Pool::Stats() const {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  PoolStats stats{open_, 0, waiters_.size(), 0};
  for (const std::shared_ptr<PoolMember>& member : members_) {
    const ConnectionView view = member->View();
    stats.in_flight += view.in_flight;
    stats.leased += view.state == ConnectionState::kLeased ? 1 : 0;
    stats.slow += Shareable(view) && Slow(view, now) ? 1 : 0;
    // The rest of the loop reads the connection itself, so members that are opening, busy or
    // leased are skipped.
    if (!Idle(view)) continue;
    ++stats.idle;
    stats.prepares += member->conn->prepares();
  }
  return stats;
}

void Pool::CloseExpired(Clock::time_point now) {
  // Declared outside the locked block so that the connections are destroyed after the lock is
  // released and closing them holds up nobody.
  std::vector<std::shared_ptr<PoolMember>> expired;
  {
    std::lock_guard lock(mutex_);
    auto too_old = [&](const std::shared_ptr<PoolMember>& member) {
      return Idle(member->View()) && (now - member->idle_since >= options_.max_idle ||
                                      now - member->conn->opened_at() >= options_.max_lifetime);
    };
    // Keeps the survivors in their order. Of 5 members with 2 too old, the first 3 places hold
    // those kept, the last 2 move to `expired`, and open_ falls by 2.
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
    // Nothing notifies this condition and its predicate stays false, so the wait ends after the
    // interval or as soon as stop is requested. The local mutex exists only because the wait needs
    // one.
    wakeup.wait_for(lock, stop, options_.maintenance_interval, [] { return false; });
    if (!stop.stop_requested()) CloseExpired(Clock::now());
  }
}

asio::awaitable<Result<std::unique_ptr<Tx>>> Pool::Begin(Context ctx) {
  co_return co_await OnContext(ctx, BeginOnPool(shared_from_this()));
}

// Run takes the arguments by reference; they live in this frame, which waits for it. The text is a
// view, so the caller must keep it until the result is there.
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
  // An error is not reported apart: it travels inside the Row.
  co_return Row(co_await Query(ctx, sql, std::move(args)));
}

asio::awaitable<Result<std::vector<Result<Rows>>>> Pool::Transact(
    Context ctx, std::vector<Statement> statements) {
  std::vector<Result<Rows>> answers;
  if (statements.empty()) co_return answers;
  Result<ExecutedTogether> ran =
      co_await OnContext(ctx, TransactOnPool(shared_from_this(), statements));
  if (!ran) {
    // Nothing ran, so each statement gets the same error: three statements give three failed
    // answers, in a result that itself succeeds.
    answers.assign(statements.size(), std::unexpected(ran.error()));
    co_return answers;
  }
  for (Result<Executed>& executed : ran->outcomes) answers.push_back(RowsOf(std::move(executed)));
  // An error at the end of the transaction replaces the separate answers, even those that
  // succeeded, because their effects cannot be taken as committed.
  if (ran->at_end) co_return std::unexpected(*ran->at_end);
  co_return answers;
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
