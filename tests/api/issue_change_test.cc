// Changing an issue's name, description and status through PATCH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/fixture.h"

namespace tracker::testing {
namespace {

using ::testing::EndsWith;
using Table = std::vector<std::vector<std::string>>;

// PostgreSQL's message for a status that does not exist, as the service passes it on to the client
// and to its log.
const std::string kForeignKey =
    "ERROR: insert or update on table \"issues\" violates foreign key constraint "
    "\"issues_status_id_fkey\" (SQLSTATE 23503)";

// One project, the columns 1, 2 and the empty 3; issues 1 to 3 in column 1 at
// positions 0 to 2 and issue 4 in column 2 at position 5.
class IssueChangeTest : public ApiTest {
 protected:
  void SetUp() override {
    // The base class must run first: it creates the database that the inserts below go into.
    ApiTest::SetUp();
    Sql("insert into projects (name, description, key) values ('Backend', '', 'BAC');"
        "insert into statuses (name, description) values ('To do', ''), ('Done', ''), "
        "('Later', '');"
        "insert into issues (name, description, position, project_id, status_id) values "
        "('one', 'first', 0, 1, 1), ('two', '', 1, 1, 1), ('three', '', 2, 1, 1), "
        "('four', '', 5, 1, 2)");
  }

  HttpResponse Patch(std::string_view target, std::string_view body) {
    return Http("PATCH", target, body, {{"Content-Type", "application/json"}});
  }

  // name, description, status_id, position
  Table Stored(int id) {
    // A null description reads as the text NULL, which keeps it apart from an empty one.
    return Rows(
        "select name, coalesce(description, 'NULL'), status_id, position from issues "
        "where id = " +
        std::to_string(id));
  }
};

// Each case starts from the row the case before it left. Issue 1 goes to column 2 behind issue 4
// at position 5, so it gets 6; the empty column 3 gives 0; back in column 1, where issues 2 and 3
// hold 1 and 2, it gets 3. Keys match in any letter case and the later of two wins, so "again"
// replaces "one". A null value leaves its field as it was.
TEST_F(IssueChangeTest, EachKeyAloneAndTogetherAnswersTheIssueAsRead) {
  struct Case {
    std::string body;
    std::vector<std::string> stored;  // issue 1 afterwards
  };
  const Case cases[] = {
      {R"({"name":"  renamed\t"})", {"renamed", "first", "1", "0"}},
      {R"({"description":"more"})", {"renamed", "more", "1", "0"}},
      {R"({"description":""})", {"renamed", "", "1", "0"}},
      // The end of column 2 is after its last card, wherever that is.
      {R"({"status_id":2})", {"renamed", "", "2", "6"}},
      // The same status again is no move.
      {R"({"status_id":2})", {"renamed", "", "2", "6"}},
      {R"({"status_id":3})", {"renamed", "", "3", "0"}},
      {R"({"NAME":"one","Description":"back","status_id":1,"name":"again"})",
       {"again", "back", "1", "3"}},
      {R"({"name":null,"description":null,"status_id":null})", {"again", "back", "1", "3"}},
      {"{}", {"again", "back", "1", "3"}},
      {"null", {"again", "back", "1", "3"}},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Patch("/api/issues/1", c.body);
    EXPECT_EQ(answer.status, 200) << c.body;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << c.body;
    // The answer to the change must equal a fresh read byte for byte, the creation time included.
    EXPECT_EQ(answer.body, Get("/api/issues/1").body) << c.body;
    EXPECT_EQ(Stored(1), Table{c.stored}) << c.body;
  }
  // The moves leave the other cards alone: issue 2 keeps position 1 even though issue 1 has left
  // position 0.
  EXPECT_EQ(Stored(2), (Table{{"two", "", "1", "1"}}));
  EXPECT_EQ(Stored(4), (Table{{"four", "", "2", "5"}}));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(IssueChangeTest, FailuresAnswer400AndChangeNothing) {
  struct Case {
    std::string target;
    std::string body;
    std::string message;
  };
  // A missing issue is reported ahead of an empty change or an unknown status. The id 4294967297
  // is 2^32 + 1, which would become issue 1 if it were cut to 32 bits. The last case pairs a valid
  // name and description with an unknown status, so a change applied field by field would show in
  // the stored row.
  const Case cases[] = {
      {"/api/issues/99", R"({"name":"a"})", "issue not found"},
      {"/api/issues/99", "{}", "issue not found"},
      {"/api/issues/99", R"({"status_id":9})", "issue not found"},
      {"/api/issues/4294967297", R"({"name":"a"})", "issue not found"},
      {"/api/issues/1", "", "EOF"},
      {"/api/issues/1", R"({"title":"a"})", "json: unknown field \"title\""},
      {"/api/issues/1", R"({"position":3})", "json: unknown field \"position\""},
      {"/api/issues/1", R"({"name":1})",
       "json: cannot unmarshal number into field UpdateIssueDTO.name of type string"},
      {"/api/issues/1", R"({"status_id":-1})",
       "json: cannot unmarshal number -1 into field UpdateIssueDTO.status_id of type uint32"},
      {"/api/issues/1", R"({"name":""})", "name must not be empty"},
      {"/api/issues/1", R"({"name":" \t\n","description":"x"})", "name must not be empty"},
      {"/api/issues/1", R"({"status_id":9})", kForeignKey},
      {"/api/issues/1", R"({"name":"kept?","description":"x","status_id":9})", kForeignKey},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Patch(c.target, c.body);
    EXPECT_EQ(answer.status, 400) << c.target << " " << c.body;
    EXPECT_EQ(MessageOf(answer), c.message) << c.target << " " << c.body;
  }
  EXPECT_TRUE(PrintedPlainLine("error " + kForeignKey));
  // One check after the loop is enough, because no case is meant to change issue 1.
  EXPECT_EQ(Stored(1), (Table{{"one", "first", "1", "0"}}));

  // For PATCH, "positions" is read as an issue id and fails to parse as a number; the batch
  // endpoint answers to POST.
  HttpResponse word = Patch("/api/issues/positions", "{}");
  EXPECT_EQ(word.status, 400);
  EXPECT_THAT(MessageOf(word), EndsWith("parsing \"positions\": invalid syntax"));
}

// Moves to the end of a column and batches over the same column run at once:
// none fails (no deadlock), no card is lost, and no two cards of a column share
// a position. The batches order cards 1 to 6 in column 2; the moves take cards
// 7 to 12 between all three columns.
TEST_F(IssueChangeTest, ConcurrentMovesAndBatchesKeepEveryColumnWhole) {
  // In total 10 * 20 = 200 moves compete with 3 * 20 = 60 batches.
  constexpr int kBatched = 6;
  constexpr int kMovers = 10;
  constexpr int kBatchers = 3;
  constexpr int kRounds = 20;
  // Clears the four issues from SetUp, so that the explicit ids 1 to 12 are free.
  Sql("delete from issues");
  // Ids 1 to 6 start in column 2 and ids 7 to 12 in column 1, each group at positions 0 to 5.
  for (int i = 0; i < 2 * kBatched; ++i) {
    const bool batched = i < kBatched;
    Sql("insert into issues (id, name, description, position, project_id, status_id) values (" +
        std::to_string(i + 1) + ", 'x', '', " + std::to_string(i % kBatched) + ", 1, " +
        (batched ? "2" : "1") + ")");
  }

  std::vector<std::string> failures;
  std::mutex failures_lock;
  // Called from many threads at once, so the shared list is changed only under the lock. Answers
  // with status 200 return before taking it.
  auto note = [&](const HttpResponse& answer) {
    if (answer.status == 200) return;
    std::lock_guard hold(failures_lock);
    failures.push_back(std::to_string(answer.status) + " " + answer.body);
  };
  std::vector<std::thread> clients;
  for (int client = 0; client < kMovers; ++client) {
    clients.emplace_back([&, client] {
      // A fixed seed for each client repeats its choices from run to run; only the interleaving of
      // the requests varies.
      std::mt19937 random(client);
      for (int round = 0; round < kRounds; ++round) {
        // Gives 6 + 1 + (0 to 5), an id from 7 to 12, so a mover never touches a batched card.
        const int id = kBatched + 1 + static_cast<int>(random() % kBatched);
        const int status = 1 + static_cast<int>(random() % 3);
        note(Patch("/api/issues/" + std::to_string(id),
                   R"({"status_id":)" + std::to_string(status) + "}"));
      }
    });
  }
  // Cards 1 to 6 stay in column 2 and share out positions 0 to 5 among themselves, so a card moved
  // to the end of that column belongs at 6 or later.
  for (int client = 0; client < kBatchers; ++client) {
    clients.emplace_back([&, client] {
      // Seeds from 100 up keep these sequences apart from those of the movers, which use 0 to 9.
      std::mt19937 random(100 + client);
      std::vector<int> order(kBatched);
      for (int i = 0; i < kBatched; ++i) order[i] = i + 1;
      for (int round = 0; round < kRounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        std::string list;
        for (int id : order) list += (list.empty() ? "" : ",") + std::to_string(id);
        note(
            Http("POST", "/api/issues/positions", R"({"status_id":2,"positions":[)" + list + "]}"));
      }
    });
  }
  // After the joins no other thread uses the list of failures, so it is read without the lock.
  for (std::thread& client : clients) client.join();

  // Comparing with an empty list, rather than asking whether it is empty, prints the failed
  // answers.
  EXPECT_EQ(failures, std::vector<std::string>{});
  Table placed = Rows("select status_id, position from issues");
  EXPECT_EQ(placed.size(), static_cast<size_t>(2 * kBatched));
  std::map<std::string, std::set<std::string>> positions;
  for (const auto& row : placed) {
    // Inserting a position that the column's set already holds returns false. Gaps are accepted,
    // since moving a card away may leave one.
    EXPECT_TRUE(positions[row[0]].insert(row[1]).second)
        << "two cards at position " << row[1] << " of column " << row[0];
  }
}

}  // namespace
}  // namespace tracker::testing
