#include "internal/database/placement.h"

#include <utility>

namespace tracker::database {
namespace {

using Index = std::optional<std::size_t>;

// The first of the shareable connections that `fits` with the fewest
// statements in flight: of the caller's thread, and of all.
template <class Fits>
std::pair<Index, Index> LeastLoaded(std::span<const ConnectionView> connections, Thread thread,
                                    Fits fits) {
  Index here;
  Index anywhere;
  auto fewer = [&](const Index& best, std::size_t index) {
    return !best || connections[index].in_flight < connections[*best].in_flight;
  };
  for (std::size_t index = 0; index < connections.size(); ++index) {
    const ConnectionView& connection = connections[index];
    if (!Shareable(connection) || !fits(connection)) continue;
    if (fewer(anywhere, index)) anywhere = index;
    if (connection.thread == thread && fewer(here, index)) here = index;
  }
  return {here, anywhere};
}

// An idle connection of a thread that has another shareable one: so that a
// thread without a connection of its own gets one once the limit is reached.
Index Adoptable(std::span<const ConnectionView> connections) {
  auto has_another = [&](std::size_t idle) {
    for (std::size_t index = 0; index < connections.size(); ++index) {
      if (index != idle && connections[index].thread == connections[idle].thread &&
          Shareable(connections[index])) {
        return true;
      }
    }
    return false;
  };
  for (std::size_t index = 0; index < connections.size(); ++index) {
    if (Idle(connections[index]) && has_another(index)) return index;
  }
  return std::nullopt;
}

// The first shareable connection for which no other is `better`.
template <class Better>
Index Best(std::span<const ConnectionView> connections, Better better) {
  Index best;
  for (std::size_t index = 0; index < connections.size(); ++index) {
    if (Shareable(connections[index]) &&
        (!best || better(connections[index], connections[*best]))) {
      best = index;
    }
  }
  return best;
}

}  // namespace

bool Shareable(const ConnectionView& connection) {
  return connection.state == ConnectionState::kOpening ||
         connection.state == ConnectionState::kShared;
}

bool Idle(const ConnectionView& connection) {
  return connection.state == ConnectionState::kShared && connection.in_flight == 0;
}

bool Slow(const ConnectionView& connection, std::chrono::steady_clock::time_point now) {
  // An opening connection runs nothing yet: only known long statements count.
  const bool open = connection.state != ConnectionState::kOpening;
  return connection.long_in_flight > 0 ||
         (open && connection.in_flight > 0 && now - connection.front_since >= kLongStatement);
}

StatementPlacement PlaceStatement(std::span<const ConnectionView> connections, const Caller& caller,
                                  bool is_long) {
  using Kind = StatementPlacement::Kind;
  auto clear = [&](const ConnectionView& connection) { return !Slow(connection, caller.now); };
  auto [clear_here, clear_anywhere] = LeastLoaded(connections, caller.thread, clear);
  if (clear_here) return {Kind::kRun, *clear_here};
  if (caller.has_room) return {Kind::kOpen};
  if (is_long) {
    auto any = [](const ConnectionView&) { return true; };
    if (Index here = LeastLoaded(connections, caller.thread, any).first) return {Kind::kRun, *here};
  }
  if (Index adopted = Adoptable(connections)) return {Kind::kAdopt, *adopted};
  // No clear one is of the caller's thread, so this one is of another.
  if (clear_anywhere) return {Kind::kRun, *clear_anywhere};
  auto fewer_long = [](const ConnectionView& a, const ConnectionView& b) {
    return std::pair(a.long_in_flight, a.in_flight) < std::pair(b.long_in_flight, b.in_flight);
  };
  if (Index fewest = Best(connections, fewer_long)) return {Kind::kRun, *fewest};
  return {Kind::kWait};
}

LeasePlacement PlaceLease(std::span<const ConnectionView> connections, const Caller& caller) {
  using Kind = LeasePlacement::Kind;
  Index idle;
  for (std::size_t index = 0; index < connections.size(); ++index) {
    if (!Idle(connections[index])) continue;
    if (connections[index].thread == caller.thread) return {Kind::kTake, index};
    if (!idle) idle = index;
  }
  if (idle) return {Kind::kTake, idle};
  if (caller.has_room) return {Kind::kOpen};
  // A slow connection would keep the lease waiting.
  auto sooner = [&](const ConnectionView& a, const ConnectionView& b) {
    return std::pair(Slow(a, caller.now), a.in_flight) <
           std::pair(Slow(b, caller.now), b.in_flight);
  };
  return {Kind::kWait, Best(connections, sooner)};
}

}  // namespace tracker::database
