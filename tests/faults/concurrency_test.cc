// Many position batches and creations on the same column at once: no batch
// fails (no deadlock), no issue is lost, every batch applies whole, and a
// column that a batch listed completely holds the positions 0..n-1.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/clients.h"
#include "tests/faults/fixture.h"

namespace tracker::testing {
namespace {

using Order = std::vector<int>;

// The ids 3, 1, 2 become "3,1,2"; an empty order gives an empty string.
std::string Joined(const Order& ids) {
  std::string text;
  for (const int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

std::string Batch(int status_id, const Order& ids) {
  return R"({"status_id":)" + std::to_string(status_id) + R"(,"positions":[)" + Joined(ids) + "]}";
}

// Tests compare the whole body with this, so the field order and the final newline count too.
std::string SuccessWith(std::string_view data) {
  return "{\"status\":\"Success\",\"message\":null,\"data\":" + std::string(data) + "}\n";
}

// `count` shuffles of the ids from..to, the same on every run.
std::vector<Order> Shuffles(int from, int to, int count, unsigned seed) {
  Order ids(static_cast<size_t>(to - from + 1));
  std::iota(ids.begin(), ids.end(), from);
  // The fixed seed makes a failing order repeatable, although the threads still interleave
  // differently each time.
  std::mt19937 random(seed);
  std::vector<Order> orders;
  for (int i = 0; i < count; ++i) {
    // Each shuffle starts from the previous result, so the orders differ by more than a fresh
    // shuffle of the sorted ids would need, and the generator's state carries over.
    std::shuffle(ids.begin(), ids.end(), random);
    orders.push_back(ids);
  }
  return orders;
}

class ConcurrencyTest : public OwnClusterTest {
 protected:
  // The project and statuses are in place before the service starts. The tests refer to them by
  // the ids 1 and 2, which relies on fresh sequences.
  void SetUp() override {
    Sql("insert into projects (name, key) values ('Alpha', 'ALPHA');"
        "insert into statuses (name) values ('To do'), ('Doing')");
    StartService();
  }

  // On an empty table, a count of 30 gives ids 1 to 30 at positions 0 to 29, all in column 1.
  void AddIssues(int count) {
    Sql("insert into issues (name, position, project_id, status_id) "
        "select 'Issue ' || n, n - 1, 1, 1 from generate_series(1, " +
        std::to_string(count) + ") n");
  }

  // The ids of a column by ascending position, and whether each position is
  // used once.
  Order Column(int status_id) {
    // The id breaks ties, so the result is stable even when two issues share a position.
    Order ids;
    for (const auto& row : Rows("select id from issues where status_id = " +
                                std::to_string(status_id) + " order by position, id")) {
      ids.push_back(std::stoi(row.at(0)));
    }
    return ids;
  }
  // Positions 0, 1, 1 give 3 - 2 = 1 and fail; gaps such as 0, 2, 5 pass.
  bool PositionsAreDistinct(int status_id) {
    return Count("select count(*) - count(distinct position) from issues where status_id = " +
                 std::to_string(status_id)) == 0;
  }
  // Compares each position with its rank counted from zero. Positions 0, 2, 3 are expected to be
  // 0, 1, 2, so two rows mismatch; duplicates mismatch as well, and an empty column passes.
  bool PositionsAreExactlyFromZero(int status_id) {
    return Count(
               "select count(*) from (select position, row_number() over (order by position) - 1 "
               "as expected from issues where status_id = " +
               std::to_string(status_id) + ") p where position <> expected") == 0;
  }
};

TEST_F(ConcurrencyTest, BatchesAndCreationsOnOneColumn) {
  constexpr int kListed = 30;
  constexpr int kBatchers = 12;
  constexpr int kBatchesEach = 8;
  constexpr int kCreators = 8;
  constexpr int kCreationsEach = 15;
  AddIssues(kListed);
  // One order for each of the 12 * 8 = 96 batches, so no two threads share one.
  const std::vector<Order> orders = Shuffles(1, kListed, kBatchers * kBatchesEach, 7);

  std::mutex mutex;
  std::vector<std::string> unexpected;
  std::set<int> created;
  // Workers 0 to 11 send batches and workers 12 to 19 create issues, all against column 1.
  Concurrently(kBatchers + kCreators, [&](int worker) {
    for (int round = 0; round < (worker < kBatchers ? kBatchesEach : kCreationsEach); ++round) {
      if (worker < kBatchers) {
        // Worker 3 in round 2 takes order 3 * 8 + 2 = 26.
        const Order& order = orders[static_cast<size_t>(worker * kBatchesEach + round)];
        const HttpResponse answer = Http("POST", "/api/issues/positions", Batch(1, order));
        if (answer.body == SuccessWith("[" + Joined(order) + "]")) continue;
        // The lock guards only the shared results, never a request, so it doesn't serialize the
        // load being tested.
        std::lock_guard lock(mutex);
        unexpected.push_back(std::to_string(answer.status) + " " + answer.body);
        continue;
      }
      const std::string name = "New " + std::to_string(worker) + "-" + std::to_string(round);
      const HttpResponse answer =
          Http("POST", "/api/issues", R"({"name":")" + name + R"(","status_id":1,"project_id":1})");
      constexpr std::string_view kIdStart = R"("data":{"id":)";
      const size_t at = answer.body.find(kIdStart);
      std::lock_guard lock(mutex);
      if (answer.status != 200 || at == std::string::npos) {
        unexpected.push_back(std::to_string(answer.status) + " " + answer.body);
      } else {
        // The conversion stops at the first character after the digits. Because this is a set, an
        // id handed out twice would leave it short of the expected size.
        created.insert(std::stoi(answer.body.substr(at + kIdStart.size())));
      }
    }
  });

  // The message is evaluated only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  EXPECT_EQ(created.size(), static_cast<size_t>(kCreators * kCreationsEach));
  // 30 listed issues plus 8 * 15 = 120 created ones make 150.
  EXPECT_EQ(Count("select count(*) from issues"), kListed + kCreators * kCreationsEach);
  for (const int id : created) {
    EXPECT_EQ(
        Count("select count(*) from issues where status_id = 1 and id = " + std::to_string(id)), 1);
  }
  // The listed issues are in the order of one whole batch.
  Order listed;
  // Created issues may sit between the listed ones, so only the relative order of the first 30 is
  // compared, not their positions.
  for (const auto& row : Rows("select id from issues where id <= " + std::to_string(kListed) +
                              " order by position")) {
    listed.push_back(std::stoi(row.at(0)));
  }
  // A mixture of two batches would show up as an order that no worker sent.
  EXPECT_NE(std::find(orders.begin(), orders.end(), listed), orders.end()) << Joined(listed);

  // The board then sends the whole column in its order.
  const Order column = Column(1);
  // This batch leaves out no issue of the column, which is what allows the stricter check for
  // positions 0 to 149 below.
  EXPECT_EQ(Http("POST", "/api/issues/positions", Batch(1, column)).body,
            SuccessWith("[" + Joined(column) + "]"));
  EXPECT_TRUE(PositionsAreExactlyFromZero(1));
  EXPECT_EQ(Column(1), column);
}

// Batches into two columns whose lists share issues lock those rows in the same
// order, so they wait for each other instead of deadlocking; the last one to
// commit holds all the shared issues, in its order.
TEST_F(ConcurrencyTest, OverlappingBatchesIntoTwoColumns) {
  constexpr int kIssues = 40;
  constexpr int kWorkers = 16;
  constexpr int kBatchesEach = 8;
  // All issues begin in column 1, so batches for column 2 have to move theirs across.
  AddIssues(kIssues);
  // Column 1 lists issues 1..30, column 2 issues 11..40.
  const std::vector<Order> first = Shuffles(1, 30, kWorkers / 2 * kBatchesEach, 11);
  const std::vector<Order> second = Shuffles(11, kIssues, kWorkers / 2 * kBatchesEach, 13);

  std::mutex mutex;
  std::vector<std::string> unexpected;
  Concurrently(kWorkers, [&](int worker) {
    // Even workers fill column 1 and odd ones column 2, eight of each.
    const int status_id = worker % 2 + 1;
    const std::vector<Order>& orders = status_id == 1 ? first : second;
    for (int round = 0; round < kBatchesEach; ++round) {
      // Workers 4 and 5 both get index 2 * 8 + 3 = 19 in round 3, but from different lists.
      const Order& order = orders[static_cast<size_t>(worker / 2 * kBatchesEach + round)];
      const HttpResponse answer = Http("POST", "/api/issues/positions", Batch(status_id, order));
      if (answer.body == SuccessWith("[" + Joined(order) + "]")) continue;
      std::lock_guard lock(mutex);
      unexpected.push_back(std::to_string(answer.status) + " " + answer.body);
    }
  });

  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  EXPECT_EQ(Count("select count(*) from issues"), kIssues);
  // Only distinctness is required of both columns, since the one that lost the shared issues may
  // be left with gaps.
  EXPECT_TRUE(PositionsAreDistinct(1));
  EXPECT_TRUE(PositionsAreDistinct(2));
  const Order one = Column(1);
  const Order two = Column(2);
  // Issues 11 to 30 are in both lists. The column that loses them keeps just 10 issues and can't
  // equal any order of 30, so a match identifies the last batch to commit.
  const bool first_won = std::find(first.begin(), first.end(), one) != first.end();
  const bool second_won = std::find(second.begin(), second.end(), two) != second.end();
  // Exactly one column must match: two would mean that shared issues were counted twice, and none
  // that they were split between batches.
  EXPECT_TRUE(first_won != second_won) << "column 1: " << Joined(one) << "; 2: " << Joined(two);
  EXPECT_TRUE(PositionsAreExactlyFromZero(first_won ? 1 : 2));
}

}  // namespace
}  // namespace tracker::testing
