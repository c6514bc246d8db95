#pragma once

// Where the pool sends an operation: a pure choice over what it knows of its
// connections at one moment, so that every rule can be checked without a
// database.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace tracker::database {

// A statement that runs this long, or longer, is long: short statements keep
// out of the pipeline it is in.
inline constexpr std::chrono::milliseconds kLongStatement(2);

// The reactor whose thread watches a connection's socket, or the caller's.
using Thread = const void*;

enum class ConnectionState {
  kOpening,   // takes plain statements, which wait for it to open
  kShared,    // open, takes plain statements
  kReserved,  // takes nothing more: drains for a waiting lease
  kLeased,    // held by one operation alone
  kRetired,   // takes nothing more: closes once its statements are done
};

// What the pool knows of one of its connections.
struct ConnectionView {
  Thread thread = nullptr;
  ConnectionState state = ConnectionState::kOpening;
  std::size_t in_flight = 0;       // plain statements sent to it or on their way
  std::size_t long_in_flight = 0;  // of those, the ones known to be long
  // When the first statement in flight got to the front of the pipeline (or
  // the connection opened, for one that waited for that).
  std::chrono::steady_clock::time_point front_since{};
};

// Free for plain statements.
bool Shareable(const ConnectionView& connection);
// Open, shareable and with nothing in flight.
bool Idle(const ConnectionView& connection);
// A statement sent now would wait for a long one: one known to be long is in
// flight, or the first in flight has been running that long already.
bool Slow(const ConnectionView& connection, std::chrono::steady_clock::time_point now);

// Who asks for a connection, and what the pool can do about it.
struct Caller {
  Thread thread = nullptr;
  bool has_room = false;  // the limit leaves room for a new connection
  std::chrono::steady_clock::time_point now{};
};

struct StatementPlacement {
  enum class Kind {
    kRun,    // on connection `index`
    kAdopt,  // on connection `index`, which moves to the caller's thread first
    kOpen,   // on a new connection of the caller's thread
    kWait,   // for a connection to be offered
  };
  Kind kind = Kind::kWait;
  std::size_t index = 0;

  bool operator==(const StatementPlacement&) const = default;
};

// Where a plain statement runs. A short one takes a clear connection of the
// caller's thread, else a new one, else an idle one of a thread that has
// another (which moves), else a clear one of another thread (a hop there and
// back), and only when every connection is slow the one with the fewest long
// statements. A long statement rather waits on a slow connection of its own
// thread than take one elsewhere: those stay clear for short ones, and its
// answer, often large, is read on the thread that uses it. Among equals the
// least loaded wins, then the first.
StatementPlacement PlaceStatement(std::span<const ConnectionView> connections, const Caller& caller,
                                  bool is_long);

struct LeasePlacement {
  enum class Kind {
    kTake,  // connection `index`
    kOpen,  // a new connection
    kWait,  // for a connection to be offered; `index` drains for it, if any
  };
  Kind kind = Kind::kWait;
  std::optional<std::size_t> index;

  bool operator==(const LeasePlacement&) const = default;
};

// Where a lease comes from: an idle connection, of the caller's thread first,
// else a new one; else it waits, and the shareable connection closest to
// having nothing in flight (a clear one before a slow one) stops taking
// statements until the lease has it.
LeasePlacement PlaceLease(std::span<const ConnectionView> connections, const Caller& caller);

}  // namespace tracker::database
