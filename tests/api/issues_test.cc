// The issue endpoints of the running service, against a database of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/fixture.h"

namespace tracker::testing {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::MatchesRegex;
using Table = std::vector<std::vector<std::string>>;

// These three are the exact texts, key order included, of the rows that SetUp inserts, as they
// appear nested inside an issue.
constexpr std::string_view kProject = R"({"id":1,"name":"Backend","description":"","key":"BAC"})";
constexpr std::string_view kToDo = R"({"id":1,"name":"To do","description":"","position":1})";
constexpr std::string_view kDone = R"({"id":2,"name":"Done","description":"","position":2})";

// One project and the columns "To do" (1) and "Done" (2).
class IssuesTest : public ApiTest {
 protected:
  void SetUp() override {
    // The database has to exist before the inserts below can run.
    ApiTest::SetUp();
    Sql("insert into projects (name, description, key) values ('Backend', '', 'BAC');"
        "insert into statuses (name, description) values ('To do', ''), ('Done', '')");
  }

  // `count` issues in "To do", named after their ids, at positions 0, 1, ...
  void AddIssues(int count) {
    // One insert for each issue, so ids are handed out in the same order as names and positions:
    // issue 3 is named "3" and sits at position 2.
    for (int i = 1; i <= count; ++i) {
      Sql("insert into issues (name, description, position, project_id, status_id) values ('" +
          std::to_string(i) + "', '', " + std::to_string(i - 1) + ", 1, 1)");
    }
  }

  HttpResponse Reorder(std::string_view body) { return Post("/api/issues/positions", body); }

  // Rows come back as text in id order, each as id, column and position.
  Table Placement() { return Rows("select id, status_id, position from issues order by id"); }
};

// Builds the expected text of an issue in project 1 with an empty description. The creation time
// is the placeholder "T", so an answer must pass through WithoutCreated before it is compared.
std::string IssueJson(int id, std::string_view name, int position, int status_id,
                      std::string_view status) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + std::string(name) +
         "\",\"description\":\"\",\"position\":" + std::to_string(position) +
         ",\"created\":\"T\",\"status_id\":" + std::to_string(status_id) +
         ",\"project_id\":1,\"status\":" + std::string(status) +
         ",\"project\":" + std::string(kProject) + "}";
}

TEST_F(IssuesTest, CreationAnswersTheIssueAsStored) {
  // An empty list is written as [], not as null.
  EXPECT_EQ(Get("/api/issues/").body, Success("[]"));

  HttpResponse created = Post("/api/issues", R"({"name":"a","status_id":1,"project_id":1})");
  EXPECT_EQ(created.status, 200);
  // Without a position in the body the issue is stored at 0.
  EXPECT_EQ(WithoutCreated(created.body), Success(IssueJson(1, "a", 0, 1, kToDo)));
  // The time must end in Z, and a fraction may not end in a zero: .12 passes while .120 does not.
  EXPECT_THAT(created.body,
              MatchesRegex(R"(.*"created":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})"
                           R"((\.[0-9]*[1-9])?Z".*)"));

  // A position in the body is kept as sent, even though column 2 is empty and 7 leaves a gap
  // before it.
  HttpResponse placed =
      Post("/api/issues", R"({"name":"b","status_id":2,"project_id":1,"position":7})");
  EXPECT_EQ(WithoutCreated(placed.body), Success(IssueJson(2, "b", 7, 2, kDone)));
  EXPECT_EQ(WithoutCreated(Get("/api/issues/2").body), WithoutCreated(placed.body));
  EXPECT_EQ(Placement(), (Table{{"1", "1", "0"}, {"2", "2", "7"}}));
}

TEST_F(IssuesTest, CreationFailuresAnswer400) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF"},
      {R"({"name":"a","project":1})", "json: unknown field \"project\""},
      {R"({"name":"a","status_id":1,"project_id":9})",
       "ERROR: insert or update on table \"issues\" violates foreign key constraint "
       "\"issues_project_id_fkey\" (SQLSTATE 23503)"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Post("/api/issues", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, Failure(c.message)) << c.body;
  }
  // Index 2 is the foreign key case, the one whose error comes from the database, so a case added
  // before it shifts this index.
  EXPECT_TRUE(PrintedPlainLine("error " + cases[2].message));
  // None of the failed creations leaves a row behind.
  EXPECT_TRUE(Rows("select id from issues").empty());
}

// Issue 1 has the larger position, 5 against 0, so the expected order can only come from the id.
// Times are given in UTC: 03:04:05 at offset +03 becomes 00:04:05Z, and the fraction .12 is kept.
// Missing descriptions appear as null in the issue, its status and its project.
TEST_F(IssuesTest, ListIsInAscendingIdWithStoredTimesAndNullDescriptions) {
  Sql("update projects set description = null; update statuses set description = null;"
      "insert into issues (name, description, position, created, project_id, status_id) values "
      "('a', null, 5, '2024-01-02 03:04:05.12+00', 1, 2),"
      "('b', 'x', 0, '2024-01-02 03:04:05+03', 1, 1)");
  const std::string project = R"({"id":1,"name":"Backend","description":null,"key":"BAC"})";
  EXPECT_EQ(
      Get("/api/issues/").body,
      Success(R"([{"id":1,"name":"a","description":null,"position":5,)"
              R"("created":"2024-01-02T03:04:05.12Z","status_id":2,"project_id":1,)"
              R"("status":{"id":2,"name":"Done","description":null,"position":2},"project":)" +
              project +
              R"(},{"id":2,"name":"b","description":"x","position":0,)"
              R"("created":"2024-01-02T00:04:05Z","status_id":1,"project_id":1,)"
              R"("status":{"id":1,"name":"To do","description":null,"position":1},"project":)" +
              project + "}]"));
}

TEST_F(IssuesTest, ReadFailuresAnswer400) {
  // Reading a missing issue gives the database's own message, unlike deleting one, which answers
  // "issue not found". The printed line carries no "error" prefix here.
  HttpResponse missing = Get("/api/issues/99");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, Failure("no rows in result set"));
  EXPECT_TRUE(PrintedPlainLine("no rows in result set"));

  // For GET, "positions" is taken as an issue id and fails to parse as a number.
  HttpResponse positions = Get("/api/issues/positions");
  EXPECT_EQ(positions.status, 400);
  EXPECT_THAT(MessageOf(positions), EndsWith("parsing \"positions\": invalid syntax"));
}

TEST_F(IssuesTest, DeleteRemovesOnceThenIsNotFound) {
  AddIssues(1);
  HttpResponse first = Delete("/api/issues/1");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, Success("1"));
  // The second delete finds no row and must say so, rather than succeed again.
  HttpResponse second = Delete("/api/issues/1");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, Failure("issue not found"));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(IssuesTest, BatchSetsPositionsInListOrderAndMovesBetweenColumns) {
  AddIssues(4);
  // The index in the list becomes the position: issue 3 gets 0 and issue 1 gets 1, and both move
  // to column 2. The second batch does the same for 4 and 2 in column 1, closing the gaps that the
  // first one left.
  HttpResponse done = Reorder(R"({"status_id":2,"positions":[3,1]})");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, Success("[3,1]"));
  HttpResponse to_do = Reorder(R"({"status_id":1,"positions":[4,2]})");
  EXPECT_EQ(to_do.body, Success("[4,2]"));
  EXPECT_EQ(Placement(),
            (Table{{"1", "2", "1"}, {"2", "1", "1"}, {"3", "2", "0"}, {"4", "1", "0"}}));
}

TEST_F(IssuesTest, EmptyBatchChangesNothing) {
  AddIssues(2);
  // An empty list, a missing list and a null body count as the same empty batch. The first two
  // name column 2, yet no card moves there.
  for (const char* body : {R"({"status_id":2,"positions":[]})", R"({"status_id":2})", "null"}) {
    HttpResponse answer = Reorder(body);
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_EQ(answer.body, Success("[]")) << body;
  }
  EXPECT_EQ(Placement(), (Table{{"1", "1", "0"}, {"2", "1", "1"}}));
}

TEST_F(IssuesTest, BatchBodyThatDoesNotDecodeAnswers400InTheEnvelope) {
  // A body that does not decode gives 400 in the JSON envelope, whereas a batch that fails on a
  // row gives 500 in plain text, as the next test shows.
  HttpResponse answer = Reorder(R"({"status_id":1,"positions":[1],"order":2})");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, Failure("json: unknown field \"order\""));
}

TEST_F(IssuesTest, FailingRowAnswers500InPlainTextAndUndoesTheWholeBatch) {
  AddIssues(3);
  struct Case {
    std::string body;
    std::string error;
  };
  // In the first two cases issue 3 is valid and comes first, so its move has to be undone when the
  // second id fails. The number 2147483648 is 2^31, one more than an int4 can hold. In the last
  // case the issue exists but the column does not.
  const Case cases[] = {
      {R"({"status_id":2,"positions":[3,999,1]})", "no rows in result set"},
      {R"({"status_id":2,"positions":[3,2147483648]})",
       "failed to encode args[2]: unable to encode 2147483648 into binary format for int4 (OID "
       "23): 2147483648 is greater than maximum value for int4"},
      {R"({"status_id":9,"positions":[3]})",
       "ERROR: insert or update on table \"issues\" violates foreign key constraint "
       "\"issues_status_id_fkey\" (SQLSTATE 23503)"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Reorder(c.body);
    EXPECT_EQ(answer.status, 500) << c.body;
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8") << c.body;
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << c.body;
    EXPECT_EQ(answer.body, c.error + "\n") << c.body;
    EXPECT_TRUE(PrintedPlainLine("error " + c.error)) << c.body;
    // Checked after each case, because the next one relies on the starting placement being intact.
    EXPECT_EQ(Placement(), (Table{{"1", "1", "0"}, {"2", "1", "1"}, {"3", "1", "2"}})) << c.body;
  }
}

// Batches that share rows wait for each other: none fails with a deadlock, and
// the column ends up in the order of one of them, positions 0 to n-1.
TEST_F(IssuesTest, ConcurrentBatchesOnOneColumnEndInOneWholeOrder) {
  constexpr int kIssues = 12;
  constexpr int kClients = 8;
  constexpr int kRounds = 5;
  // The issues start in column 1, so the first batch to succeed also moves all twelve to column 2.
  AddIssues(kIssues);

  // One slot for each of the 8 * 5 = 40 batches, created up front. Client 2 in round 3 writes slot
  // 2 * 5 + 3 = 13, so no two threads touch the same element and no lock is needed.
  std::vector<std::string> sent(kClients * kRounds);
  std::vector<std::string> failures(kClients * kRounds);
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      // Seeding with the client's number gives each client its own repeatable series of orders.
      std::mt19937 shuffle(client);
      std::vector<int> order(kIssues);
      for (int i = 0; i < kIssues; ++i) order[i] = i + 1;
      for (int round = 0; round < kRounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        std::string list;
        for (int id : order) list += (list.empty() ? "" : ",") + std::to_string(id);
        HttpResponse answer =
            Http("POST", "/api/issues/positions", R"({"status_id":2,"positions":[)" + list + "]}");
        // Keeps the ids exactly as sent, joined by commas, so that the final column can be
        // compared as text.
        sent[client * kRounds + round] = list;
        failures[client * kRounds + round] =
            answer.status == 200 ? "" : std::to_string(answer.status) + " " + answer.body;
      }
    });
  }
  // The joins must come before the checks, which read what the threads wrote.
  for (std::thread& client : clients) client.join();

  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  Table column = Rows("select id, position from issues where status_id = 2 order by position");
  // Stops the test on a wrong count, because the loop below indexes twelve rows.
  ASSERT_EQ(column.size(), static_cast<size_t>(kIssues));
  std::string order;
  for (int i = 0; i < kIssues; ++i) {
    // Row i must hold position i, which rules out both gaps and duplicates.
    EXPECT_EQ(column[i][1], std::to_string(i));
    order += (order.empty() ? "" : ",") + column[i][0];
  }
  // Which batch commits last depends on timing, so any order that was sent will do. A mixture of
  // two batches would almost surely match none of them.
  EXPECT_THAT(sent, Contains(order));
}

}  // namespace
}  // namespace tracker::testing
