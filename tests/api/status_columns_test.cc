// Shaping the board's columns: rename, order and the refused removal of a
// column with cards, and the events that every open board follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/fixture.h"
#include "tests/support/event_stream.h"

namespace tracker::testing {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using Table = std::vector<std::vector<std::string>>;

// Shapes columns over HTTP, then checks both the answer and the stored rows, since a refused
// request must leave the table as it was. No columns exist at the start: a test adds them with
// AddColumns where fixed ids and positions help, or through the service where creation matters.
class StatusColumnsTest : public ApiTest {
 protected:
  HttpResponse Patch(std::string_view target, std::string_view body) {
    return Http("PATCH", target, body, {{"Content-Type", "application/json"}});
  }
  // Three columns: ids 1 to 3 at positions 1 to 3.
  void AddColumns() { Sql("insert into statuses (name) values ('To do'), ('Doing'), ('Done')"); }
  // The id breaks ties, so the result stays the same from run to run even if two columns share a
  // position.
  Table Order() { return Rows("select id, position from statuses order by position, id"); }
};

TEST_F(StatusColumnsTest, RenameAnswersTheStatusAsItsReadDoes) {
  AddColumns();
  // The blanks around the name are trimmed, and the position stays. The description is null
  // because AddColumns sets none; a column created through the service gets an empty one.
  HttpResponse renamed = Patch("/api/statuses/2", R"({"name":"  In progress "})");
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body,
            Success(R"({"id":2,"name":"In progress","description":null,"position":2})"));
  EXPECT_EQ(Get("/api/statuses/2").body, renamed.body);

  // A name of blank and tab counts as empty, and so does a missing one. A position cannot be
  // slipped in with a rename. 4294967296, one more than 32 unsigned bits hold, is answered as an
  // unknown status, not as a number that fails to parse.
  const struct {
    std::string target;
    std::string body;
    std::string message;
  } refused[] = {
      {"/api/statuses/2", R"({"name":" \t"})", "name must not be empty"},
      {"/api/statuses/2", "{}", "name must not be empty"},
      {"/api/statuses/2", R"({"name":"x","position":0})", "json: unknown field \"position\""},
      {"/api/statuses/2", "", "EOF"},
      {"/api/statuses/9", R"({"name":"x"})", "status not found"},
      {"/api/statuses/4294967296", R"({"name":"x"})", "status not found"},
  };
  for (const auto& c : refused) {
    HttpResponse answer = Patch(c.target, c.body);
    EXPECT_EQ(answer.status, 400) << c.target << " " << c.body;
    EXPECT_EQ(answer.body, Failure(c.message)) << c.target << " " << c.body;
  }
  EXPECT_THAT(MessageOf(Patch("/api/statuses/x", R"({"name":"x"})")),
              EndsWith("parsing \"x\": invalid syntax"));
  // Only the accepted rename has left a trace.
  EXPECT_EQ(Rows("select name from statuses order by id"),
            (Table{{"To do"}, {"In progress"}, {"Done"}}));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(StatusColumnsTest, AnOrderGivesEveryColumnItsIndexOrChangesNothing) {
  AddColumns();
  // The index in the list becomes the position: status 3 gets 0, status 1 gets 1, status 2 gets 2.
  // Counting starts at 0 here, while fresh columns start at 1.
  HttpResponse ordered = Post("/api/statuses/positions", R"({"positions":[3,1,2]})");
  EXPECT_EQ(ordered.status, 200);
  EXPECT_EQ(ordered.body, Success("[3,1,2]"));
  EXPECT_EQ(Order(), (Table{{"3", "0"}, {"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(Get("/api/statuses/").body,
            Success(R"([{"id":3,"name":"Done","description":null,"position":0},)"
                    R"({"id":1,"name":"To do","description":null,"position":1},)"
                    R"({"id":2,"name":"Doing","description":null,"position":2}])"));

  // Each refused list breaks the rule in one way. With nothing named, the status reported is 1,
  // the lowest id, although status 3 is now the leftmost column. 4294967295 must come back in the
  // message unchanged, not as a negative number.
  const std::string rule = "positions must name every status exactly once: ";
  const struct {
    std::string body;
    std::string message;
  } refused[] = {
      {R"({"positions":[1,2,1,3]})", rule + "status 1 is named twice"},
      {R"({"positions":[1,2]})", rule + "status 3 is missing"},
      {R"({"positions":[1,2,3,9]})", rule + "status 9 not found"},
      {R"({"positions":[1,2,4294967295]})", rule + "status 4294967295 not found"},
      {R"({"positions":[]})", rule + "status 1 is missing"},
      {"{}", rule + "status 1 is missing"},
      {R"({"positions":[1,2,3],"status_id":1})", "json: unknown field \"status_id\""},
      {R"({"positions":"1"})", "json: slice unexpected end of JSON input"},
  };
  for (const auto& c : refused) {
    HttpResponse answer = Post("/api/statuses/positions", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, Failure(c.message)) << c.body;
  }
  // Still the order of the accepted request: a refused list moves no column, not even those it
  // names correctly.
  EXPECT_EQ(Order(), (Table{{"3", "0"}, {"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(Stderr(), "");
}

// Orders wait for each other: none fails with a deadlock, and the columns end
// in the order of one of them, no two at one position.
TEST_F(StatusColumnsTest, ConcurrentOrdersEndInOneWholeOrder) {
  constexpr int kColumns = 8;
  constexpr int kClients = 6;
  constexpr int kRounds = 5;
  // Creation hands out ids 1 to 8, the numbers that the clients shuffle below.
  for (int i = 0; i < kColumns; ++i) Post("/api/statuses", R"({"name":"c"})");

  // One slot per request, sized before the threads start. Client 2 in round 3 writes slot 2 * 5 +
  // 3 = 13 and no other thread does, so no lock is needed as long as the vectors are not resized.
  std::vector<std::string> sent(kClients * kRounds);
  std::vector<std::string> failures(kClients * kRounds);
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      // Seeded with the client's number, so each client sends its own series of orders and repeats
      // it in the next run; only the interleaving varies.
      std::mt19937 shuffle(client);
      std::vector<int> order(kColumns);
      for (int i = 0; i < kColumns; ++i) order[i] = i + 1;
      for (int round = 0; round < kRounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        std::string list;
        for (int id : order) list += (list.empty() ? "" : ",") + std::to_string(id);
        HttpResponse answer =
            Http("POST", "/api/statuses/positions", R"({"positions":[)" + list + "]}");
        sent[client * kRounds + round] = list;
        // Failures are noted here and checked after the join, which keeps the assertions on the
        // test's main thread.
        failures[client * kRounds + round] =
            answer.status == 200 ? "" : std::to_string(answer.status) + " " + answer.body;
      }
    });
  }
  // The slots and the table may be read only when all clients have finished.
  for (std::thread& client : clients) client.join();

  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  Table columns = Order();
  ASSERT_EQ(columns.size(), static_cast<size_t>(kColumns));
  std::string order;
  for (int i = 0; i < kColumns; ++i) {
    // Positions must be exactly 0 to 7, without gap or repeat.
    EXPECT_EQ(columns[i][1], std::to_string(i));
    order += (order.empty() ? "" : ",") + columns[i][0];
  }
  // Two orders mixed together could still fill positions 0 to 7, so the result is also looked up
  // among the 30 lists that were sent.
  EXPECT_THAT(sent, Contains(order));
}

// The refusal does not rest on the schema's reference from issues to statuses.
TEST_F(StatusColumnsTest, AColumnWithCardsIsKeptAlsoWithoutTheReference) {
  // With the foreign key gone the database would let the delete through, so the 409 has to come
  // from a check made by the service.
  Sql("alter table issues drop constraint issues_status_id_fkey;"
      "insert into projects (name, key) values ('Backend', 'BAC');"
      "insert into statuses (name) values ('To do');"
      "insert into issues (name, position, project_id, status_id) values ('a', 0, 1, 1)");
  HttpResponse refused = Delete("/api/statuses/1");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, Failure("status has issues"));
  EXPECT_EQ(Rows("select id from statuses"), (Table{{"1"}}));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(StatusColumnsTest, EachWritePublishesItsEventAndARefusedOneNothing) {
  Sql("insert into projects (name, key) values ('Backend', 'BAC')");
  // Opened before the first write, so that the events of all cases arrive on it.
  EventStream stream;
  ASSERT_EQ(stream.status(), 200);
  const struct {
    std::function<HttpResponse()> write;
    int status;
    std::string event;  // empty: none
  } cases[] = {
      {[&] { return Post("/api/statuses", R"({"name":"To do"})"); }, 200,
       R"(status {"op":"created","id":1})"},
      {[&] { return Post("/api/statuses", R"({"name":"Done"})"); }, 200,
       R"(status {"op":"created","id":2})"},
      {[&] { return Patch("/api/statuses/1", R"({"name":"Ready <now>"})"); }, 200,
       R"(status {"op":"updated","status":)"
       R"({"id":1,"name":"Ready \u003cnow\u003e","description":"","position":1}})"},
      {[&] { return Patch("/api/statuses/9", R"({"name":"x"})"); }, 400, ""},
      {[&] { return Patch("/api/statuses/1", R"({"name":""})"); }, 400, ""},
      {[&] { return Post("/api/statuses/positions", R"({"positions":[2,1]})"); }, 200,
       R"(status {"op":"ordered","ids":[2,1]})"},
      {[&] { return Post("/api/statuses/positions", R"({"positions":[2]})"); }, 400, ""},
      {[&] { return Post("/api/issues", R"({"name":"a","status_id":2,"project_id":1})"); }, 200,
       R"(issue {"op":"created","id":1,"project_id":1,"status_id":2})"},
      {[&] { return Delete("/api/statuses/2"); }, 409, ""},
      {[&] { return Delete("/api/statuses/1"); }, 200, R"(status {"op":"deleted","id":1})"},
  };
  for (const auto& c : cases) {
    HttpResponse answer = c.write();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // Nothing is read after a refused write. An event sent by mistake would be the next one in the
    // stream and fail the following case that expects its own, so the table has to end with a case
    // that has an event.
    if (c.event.empty()) continue;
    std::optional<StreamEvent> event = stream.NextEvent();
    // Stops the test, as the event is dereferenced right after.
    ASSERT_TRUE(event.has_value()) << c.event;
    EXPECT_EQ(event->type + " " + event->data, c.event);
  }
}

}  // namespace
}  // namespace tracker::testing
