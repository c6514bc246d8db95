// The pool's choice of a connection, from tables of what it knows; no database.

#include "internal/database/placement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tracker::database {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using State = ConnectionState;
using Run = StatementPlacement::Kind;
using Lease = LeasePlacement::Kind;

// A Thread is an opaque address that the placement code compares but never dereferences, so the
// addresses of three elements of one array serve as three threads. They are distinct by the rules
// of the language, and the contents of the array do not matter.
const char kThreads[3] = {};
const Thread kA = &kThreads[0];
const Thread kB = &kThreads[1];
const Thread kC = &kThreads[2];
// Read once and used on both sides: the connections' front times are counted back from it, and
// Slow, PlaceStatement and PlaceLease get it as the present. Elapsed times are therefore exact
// however slowly the tests run: a front of 1999 microseconds stays just below kLongStatement. A
// fresh clock reading in either place would blur that edge.
const std::chrono::steady_clock::time_point kNow = std::chrono::steady_clock::now();

// A connection of `thread` whose first statement in flight has run for `running`.
ConnectionView Conn(Thread thread, State state, std::size_t in_flight = 0,
                    std::size_t long_in_flight = 0, microseconds running = {}) {
  // Filled by position, in the order of ConnectionView's fields. The two counts have the same
  // type, so swapping them would still compile. Nothing here checks that `long_in_flight` is at
  // most `in_flight`; the rows must keep to that. A `running` of 2 ms puts the front time at kNow
  // - 2 ms, which Slow already counts as long because it compares with >=.
  return {thread, state, in_flight, long_in_flight, kNow - running};
}
// Shared, with `in_flight` short statements whose first has just started.
ConnectionView Clear(Thread thread, std::size_t in_flight = 0) {
  // Not slow, since no long statement is known and the front has run for zero time. With the
  // default count of 0 it is also Idle, so it can be adopted or leased; with 1 or more it can only
  // be shared or drained.
  return Conn(thread, State::kShared, in_flight);
}
// Shared, with a known long statement among `in_flight`.
ConnectionView Busy(Thread thread, std::size_t in_flight = 1, std::size_t long_in_flight = 1) {
  // Slow through the long count alone, as the running time stays zero. Busy(kA, 3) means three
  // statements in flight, one of them long.
  return Conn(thread, State::kShared, in_flight, long_in_flight);
}

// Each row isolates one condition of Slow. A front time 9 ms old gives false when nothing is in
// flight, and false again with 2 in flight while the connection is still opening; a known long
// statement gives true even then.
TEST(PlacementTest, SlowMeansALongStatementOrAFrontRunningForTwoMilliseconds) {
  struct Case {
    std::string name;
    ConnectionView connection;
    bool want;
  } cases[] = {
      {"nothing in flight", Clear(kA), false},
      {"a short one just started", Clear(kA, 3), false},
      {"the front just under the threshold", Conn(kA, State::kShared, 1, 0, microseconds(1999)),
       false},
      {"the front at the threshold", Conn(kA, State::kShared, 1, 0, milliseconds(2)), true},
      {"a known long one just started", Busy(kA, 2, 1), true},
      {"an old front time with nothing in flight", Conn(kA, State::kShared, 0, 0, milliseconds(9)),
       false},
      {"opening: waiting to open is no statement's time",
       Conn(kA, State::kOpening, 2, 0, milliseconds(9)), false},
      {"opening with a known long one", Conn(kA, State::kOpening, 2, 1), true},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide those after it, and the name tells
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(Slow(c.connection, kNow), c.want) << c.name;
}

// PlaceStatement returns at the first rule that matches, so a row for a later rule must rule out
// the earlier ones. With every connection slow, for example, the pairs of long count and total are
// (2,2), (1,4), (1,3) and (2,5); the smallest is (1,3), hence index 2.
TEST(PlacementTest, StatementsGoToTheirThreadThenANewConnectionThenElsewhere) {
  struct Case {
    std::string name;
    std::vector<ConnectionView> connections;
    // The designated initializers in the rows must follow the order of these members, so
    // reordering them breaks the table. A row that leaves the thread out asks from kA.
    Thread thread = kA;
    // False stands for a pool at its limit: a row must ask for room, or it tests the rules that
    // come after opening a connection.
    bool has_room = false;
    bool is_long = false;
    // An index left out is 0, which is also what PlaceStatement returns with kOpen and kWait, so
    // the index can be compared for every kind.
    StatementPlacement want;
  } cases[] = {
      {.name = "no connection, room: a new one", .has_room = true, .want = {Run::kOpen}},
      {.name = "no connection, no room: waits", .want = {Run::kWait}},
      {.name = "a clear one of its thread before a less loaded one elsewhere",
       .connections = {Clear(kB), Clear(kA, 2)},
       .has_room = true,
       .want = {Run::kRun, 1}},
      {.name = "the least loaded clear one of its thread, the first of equals",
       .connections = {Clear(kA, 3), Clear(kA, 1), Clear(kA, 1)},
       .want = {Run::kRun, 1}},
      {.name = "an opening one takes statements",
       .connections = {Conn(kA, State::kOpening, 4, 0, milliseconds(50))},
       .has_room = true,
       .want = {Run::kRun, 0}},
      {.name = "its thread's one slow with a long one, room: a new one",
       .connections = {Busy(kA), Clear(kB)},
       .has_room = true,
       .want = {Run::kOpen}},
      {.name = "its thread's front running for 2 ms, room: a new one",
       .connections = {Conn(kA, State::kShared, 1, 0, milliseconds(2))},
       .has_room = true,
       .want = {Run::kOpen}},
      {.name = "a long one with room opens too",
       .connections = {Busy(kA)},
       .has_room = true,
       .is_long = true,
       .want = {Run::kOpen}},
      {.name = "a long one without room stays on its thread's least loaded slow one",
       .connections = {Clear(kB), Busy(kA, 3), Busy(kA, 2, 2)},
       .is_long = true,
       .want = {Run::kRun, 2}},
      {.name = "a long one without a connection of its thread goes elsewhere",
       .connections = {Busy(kB), Clear(kC, 1)},
       .is_long = true,
       .want = {Run::kRun, 1}},
      {.name = "a short one without room adopts an idle one of a thread that has another",
       .connections = {Busy(kA), Clear(kC, 1), Busy(kB), Clear(kB)},
       .want = {Run::kAdopt, 3}},
      {.name = "the first idle one that can move is adopted",
       .connections = {Clear(kB), Clear(kC), Clear(kB), Clear(kC)},
       .want = {Run::kAdopt, 0}},
      {.name = "a long one adopts when its thread has none",
       .connections = {Clear(kB), Busy(kB)},
       .thread = kC,
       .is_long = true,
       .want = {Run::kAdopt, 0}},
      {.name = "an idle one alone on its thread stays there: a hop to it",
       .connections = {Busy(kA), Clear(kB, 2), Clear(kC), Conn(kC, State::kLeased)},
       .want = {Run::kRun, 2}},
      {.name = "a hop to the least loaded clear one elsewhere",
       .connections = {Busy(kA), Clear(kB, 3), Clear(kC, 1), Clear(kB, 2)},
       .want = {Run::kRun, 2}},
      {.name = "every one slow: the fewest long ones, then the fewest in flight",
       .connections = {Busy(kB, 2, 2), Busy(kC, 4, 1), Busy(kB, 3, 1), Busy(kA, 5, 2)},
       .want = {Run::kRun, 2}},
      {.name = "every one slow: a slow front counts as no long one",
       .connections = {Busy(kA, 1, 1), Conn(kB, State::kShared, 4, 0, milliseconds(3)),
                       Conn(kC, State::kShared, 2, 0, milliseconds(3))},
       .want = {Run::kRun, 2}},
      {.name = "every one slow: the first of equals",
       .connections = {Busy(kB, 2, 1), Busy(kC, 2, 1)},
       .want = {Run::kRun, 0}},
      {.name = "reserved, leased and retired ones take no statements",
       .connections = {Conn(kA, State::kReserved), Conn(kA, State::kLeased),
                       Conn(kA, State::kRetired), Conn(kB, State::kReserved)},
       .want = {Run::kWait}},
      {.name = "reserved, leased and retired ones leave room to open",
       .connections = {Conn(kA, State::kReserved), Conn(kA, State::kLeased),
                       Conn(kA, State::kRetired)},
       .has_room = true,
       .want = {Run::kOpen}},
      {.name = "a reserved one is no other shareable one for an adoption",
       .connections = {Busy(kA), Clear(kB), Conn(kB, State::kReserved)},
       .want = {Run::kRun, 1}},
  };
  for (const Case& c : cases) {
    // Passes the same kNow the rows were built from, in the order of Caller's fields.
    const Caller caller{c.thread, c.has_room, kNow};
    const StatementPlacement got = PlaceStatement(c.connections, caller, c.is_long);
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
    EXPECT_EQ(got.index, c.want.index) << c.name;
  }
}

// For a lease that must wait, the expected index is the connection that drains for it. Slowness is
// compared before load: among (slow, 1), (clear, 4) and (slow, 1) the clear one wins despite its
// four statements, hence index 1.
TEST(PlacementTest, LeasesTakeAnIdleConnectionElseOpenElseReserveTheSoonestClear) {
  struct Case {
    std::string name;
    std::vector<ConnectionView> connections;
    bool has_room = false;
    // Here an index left out is an empty optional, not 0: {kWait} means nothing can drain, while
    // {kWait, 0} means the first connection does.
    LeasePlacement want;
  } cases[] = {
      {.name = "no connection, room: a new one", .has_room = true, .want = {Lease::kOpen}},
      {.name = "no connection, no room: waits, nothing to drain", .want = {Lease::kWait}},
      {.name = "an idle one of its thread before an earlier one elsewhere",
       .connections = {Clear(kB), Clear(kA, 1), Clear(kA)},
       .has_room = true,
       .want = {Lease::kTake, 2}},
      {.name = "the first idle one elsewhere when its thread has none",
       .connections = {Clear(kB, 1), Clear(kC), Clear(kB)},
       .want = {Lease::kTake, 1}},
      {.name = "opening, busy, reserved, leased and retired ones are not idle: room opens",
       .connections = {Conn(kA, State::kOpening, 1), Clear(kA, 1), Conn(kA, State::kReserved),
                       Conn(kA, State::kLeased), Conn(kA, State::kRetired)},
       .has_room = true,
       .want = {Lease::kOpen}},
      {.name = "no room: the fewest in flight drains for it",
       .connections = {Clear(kA, 3), Clear(kB, 1), Clear(kC, 2)},
       .want = {Lease::kWait, 1}},
      {.name = "no room: a clear one before a slow one with fewer",
       .connections = {Busy(kA, 1), Clear(kB, 4), Conn(kC, State::kShared, 1, 0, milliseconds(2))},
       .want = {Lease::kWait, 1}},
      {.name = "no room: an opening one can drain for it, the first of equals",
       .connections = {Conn(kB, State::kOpening, 2), Clear(kA, 2)},
       .want = {Lease::kWait, 0}},
      {.name = "no room and nothing shareable: waits for the next lease to end",
       .connections = {Conn(kA, State::kReserved, 1), Conn(kB, State::kLeased)},
       .want = {Lease::kWait}},
  };
  for (const Case& c : cases) {
    // Every lease is asked for from kA, so connections of kB and kC are always elsewhere.
    const Caller caller{kA, c.has_room, kNow};
    const LeasePlacement got = PlaceLease(c.connections, caller);
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
    // Two empty optionals are equal, but an empty one differs from 0, so draining the first
    // connection by mistake fails the row that expects none.
    EXPECT_EQ(got.index, c.want.index) << c.name;
  }
}

}  // namespace
}  // namespace tracker::database
