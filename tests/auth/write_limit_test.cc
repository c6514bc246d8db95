// The write limit: a token bucket per session (per client address with
// sign-in off) in front of every write under /api/ but signing in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/auth/fixture.h"

namespace tracker::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs services with a write limit set in their configuration and checks that writes past it are
// answered with 429 and store nothing, while reads, sign-ins and other clients carry on. The first
// test floods the service from one session and compares the latency of another session before and
// during the flood. The others use a bucket of three, small enough to empty with a few requests,
// and count what reached the database. The configuration and the expected totals are built from
// the same constants in the flood test.
constexpr int kRate = 20;
constexpr int kBurst = 100;
constexpr std::string_view kFixture =
    "insert into projects (name, description, key) values ('Backend', '', 'BAC');"
    "insert into statuses (name, description) values ('To do', '')";

constexpr std::string_view kTooManyRequests =
    "{\"status\":\"Error\",\"message\":\"too many requests\",\"data\":null}\n";

// Both ids are 1, the rows that kFixture inserts, so the fixture must be loaded first. The name
// goes in unescaped.
std::string Creation(std::string_view name) {
  return R"({"name":")" + std::string(name) + R"(","status_id":1,"project_id":1})";
}

// The limit of the package's settings.
class WriteLimitTest : public SignInTest {
 protected:
  std::string ExtraConfig() const override {
    return "limits:\n  writes_per_second: " + std::to_string(kRate) +
           "\n  write_burst: " + std::to_string(kBurst) + "\n";
  }
};

// A bucket of three that refills once a second, so that a test sees it run dry at once.
class SmallWriteLimitTest : public SignInTest {
 protected:
  std::string ExtraConfig() const override {
    return "limits:\n  writes_per_second: 1\n  write_burst: 3\n";
  }
};

// Keeps the small bucket and only turns sign-in off, which makes the client's address the key to a
// bucket.
class SmallWriteLimitWithoutSignInTest : public SmallWriteLimitTest {
 protected:
  std::vector<std::string> Environment() const override { return {"AUTH_REQUIRED=false"}; }
};

// Sorts its own copy. For 150 values the index is 150 * 99 / 100 = 148, the second largest; an
// empty list makes at() throw.
milliseconds P99(std::vector<milliseconds> latencies) {
  std::sort(latencies.begin(), latencies.end());
  return latencies.at(latencies.size() * 99 / 100);
}

// One client's round trips at a steady pace: a creation and a read each round.
struct Latencies {
  std::vector<milliseconds> writes;
  std::vector<milliseconds> reads;
  int failures = 0;
};

TEST_F(WriteLimitTest, AFloodFromOneSessionLeavesAnotherSessionsLatencyAlone) {
  Sql(kFixture);
  AddUser("flooder", "pw");
  AddUser("steady", "pw");
  const std::string flooder = SignIn("flooder", "pw");
  const std::string steady = SignIn("steady", "pw");

  // 150 rounds, 40 ms apart: fewer writes than the bucket gives over the time.
  auto measure = [&](std::string_view phase) {
    Latencies latencies;
    // At most 25 writes a second against 20 regained: in the 6 s of pauses alone a full bucket of
    // 100 loses about 30, so the steady client is not refused in either phase.
    for (int round = 0; round < 150; ++round) {
      Clock::time_point start = Clock::now();
      const HttpResponse created =
          Call("POST", "/api/issues", steady,
               Creation("steady " + std::string(phase) + " " + std::to_string(round)));
      latencies.writes.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
      start = Clock::now();
      const HttpResponse read = Call("GET", "/api/projects", steady);
      latencies.reads.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
      // Each comparison adds 0 or 1, so a round counts up to two failures.
      latencies.failures += (created.status != 200) + (read.status != 200);
      std::this_thread::sleep_for(milliseconds(40));
    }
    return latencies;
  };
  const Latencies quiet = measure("quiet");

  std::atomic<bool> flooding = true;
  // Guards the three counters below, which all the flooding threads update.
  std::mutex mutex;
  int applied_answers = 0;
  int refused = 0;
  int other = 0;
  std::vector<std::thread> flood;
  const Clock::time_point flood_start = Clock::now();
  for (int thread = 0; thread < 8; ++thread) {
    // The thread's number is captured by value because the loop goes on changing it; the rest is
    // shared by reference and must outlive the joins.
    flood.emplace_back([&, thread] {
      for (int n = 0; flooding; ++n) {
        const HttpResponse answer =
            Call("POST", "/api/issues", flooder,
                 Creation("flood " + std::to_string(thread) + " " + std::to_string(n)));
        // Taken only after the answer has come, so the requests themselves still overlap.
        std::lock_guard lock(mutex);
        if (answer.status == 200) {
          ++applied_answers;
        } else if (answer.status == 429 && answer.Header("Retry-After") == "1" &&
                   answer.body == kTooManyRequests) {
          ++refused;
        } else {
          ++other;
        }
      }
    });
  }
  const Latencies loud = measure("loud");
  // The threads are joined before the counters are read without the lock, and the time is taken
  // after that so that it covers their last requests.
  flooding = false;
  for (std::thread& thread : flood) thread.join();
  const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();

  EXPECT_EQ(quiet.failures + loud.failures, 0);
  EXPECT_EQ(other, 0);
  // Makes sure the flood really went far past the limit, without which the latency figures would
  // say little.
  EXPECT_GT(refused, 10 * applied_answers);
  // Nothing beyond the bucket was applied: the burst and what it regained.
  const int stored = std::stoi(Rows("select count(*) from issues where name like 'flood %'")[0][0]);
  EXPECT_EQ(stored, applied_answers);
  // A flood of 6 s may have at most 100 + 20 * 6 + 1 = 221 writes applied; the one extra makes up
  // for the fraction cut off.
  EXPECT_LE(applied_answers, kBurst + static_cast<int>(kRate * flood_seconds) + 1);
  // A loopback round trip of a millisecond or two varies by as much on a busy
  // machine, so a quiet figure under 5 ms counts as 5 ms.
  for (const auto& [name, before, during] :
       {std::tuple{"writes", P99(quiet.writes), P99(loud.writes)},
        std::tuple{"reads", P99(quiet.reads), P99(loud.reads)}}) {
    // A quiet 2 ms allows up to 10 ms under the flood, and a quiet 8 ms allows 16 ms.
    EXPECT_LE(during, 2 * std::max(before, milliseconds(5))) << name;
    std::cout << "write limit: " << name << " p99 " << before.count() << " ms quiet, "
              << during.count() << " ms under the flood\n";
  }
  std::cout << "write limit: the flood had " << applied_answers << " writes applied and " << refused
            << " refused in " << flood_seconds << " s\n";
}

TEST_F(SmallWriteLimitTest, WritesBeyondTheBucketChangeNothingWhileReadsAndSignInsGoOn) {
  Sql(kFixture);
  AddUser("alice", "pw");
  const std::string token = SignIn("alice", "pw");
  // These three empty the bucket. The refused writes have to follow promptly, since a second's
  // delay would give one write back.
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(Call("POST", "/api/issues", token, Creation("kept " + std::to_string(n))).status,
              200);
  }
  struct Write {
    std::string method;
    std::string target;
    std::string body;
  };
  // The targets exist and the bodies match what the routes take, so nothing but the limit stands
  // in the way of these writes.
  const Write refused_writes[] = {
      {"POST", "/api/issues", Creation("refused")},
      {"PATCH", "/api/issues/1", R"({"name":"renamed"})"},
      {"PUT", "/api/projects/1", R"({"name":"renamed","description":""})"},
      {"DELETE", "/api/issues/2", ""},
  };
  for (const Write& write : refused_writes) {
    const HttpResponse answer = Call(write.method, write.target, token, write.body);
    EXPECT_EQ(answer.status, 429) << write.method << " " << write.target;
    EXPECT_EQ(answer.body, kTooManyRequests);
    EXPECT_EQ(answer.Header("Retry-After"), "1");
  }
  // Shows that neither the creation, the rename nor the deletion took effect.
  EXPECT_EQ(Rows("select name from issues order by id"),
            (std::vector<std::vector<std::string>>{{"kept 0"}, {"kept 1"}, {"kept 2"}}));
  EXPECT_EQ(Rows("select name from projects"),
            (std::vector<std::vector<std::string>>{{"Backend"}}));
  for (int n = 0; n < 20; ++n) EXPECT_EQ(Call("GET", "/api/issues/", token).status, 200);
  // Signing in and out have limits of their own; another session has its own bucket.
  const std::string other = SignIn("alice", "pw");
  EXPECT_EQ(Call("POST", "/api/issues", other, Creation("other session")).status, 200);
  EXPECT_EQ(Call("POST", "/api/logout", token).status, 200);
  // The bucket regains a write a second.
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_EQ(Call("POST", "/api/issues", other, Creation("a second later")).status, 200);
}

TEST_F(SmallWriteLimitWithoutSignInTest, WithoutSignInEachAddressHasItsBucket) {
  Sql(kFixture);
  // Sends the request by hand in order to choose the source address. The Content-Length must be
  // the body's exact size in bytes.
  auto create = [&](const std::string& source, std::string_view name) {
    const std::string body = Creation(name);
    return RawHttp(
               "POST /api/issues HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
               "application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body,
               port_, false, source)
        .status;
  };
  for (int n = 0; n < 3; ++n) EXPECT_EQ(create("127.0.0.2", "first " + std::to_string(n)), 200);
  EXPECT_EQ(create("127.0.0.2", "first refused"), 429);
  EXPECT_EQ(create("127.0.0.3", "second"), 200);
  EXPECT_EQ(Get("/api/issues/").status, 200);
  // Three writes from the first address and one from the second; the refused one left no row.
  EXPECT_EQ(Rows("select count(*) from issues")[0][0], "4");
}

}  // namespace
}  // namespace tracker::testing
