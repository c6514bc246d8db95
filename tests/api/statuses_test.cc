// The status endpoints of the running service, against a database of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/api/fixture.h"

namespace tracker::testing {
namespace {

using ::testing::EndsWith;
using Table = std::vector<std::vector<std::string>>;

// Adds nothing to the fixture: the statuses table starts empty, so ids count from 1 and each test
// inserts the rows it needs.
class StatusesTest : public ApiTest {};

TEST_F(StatusesTest, NewColumnsGoToTheRightEndWithAnEmptyDescription) {
  EXPECT_EQ(Get("/api/statuses/").body, Success("[]"));

  HttpResponse first = Post("/api/statuses", R"({"name":"To do"})");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("Content-Type"), "application/json");
  // The description left out of the body is stored as an empty string, and the first column gets
  // position 1.
  EXPECT_EQ(first.body, Success(R"({"id":1,"name":"To do","description":"","position":1})"));
  EXPECT_EQ(Post("/api/statuses", R"({"name":"Done","description":"over"})").body,
            Success(R"({"id":2,"name":"Done","description":"over","position":2})"));

  // Moves the second column in front of the first, so that a list sorted by id would be told apart
  // from one sorted by position.
  Sql("update statuses set position = 0 where id = 2");
  EXPECT_EQ(Get("/api/statuses/").body,
            Success(R"([{"id":2,"name":"Done","description":"over","position":0},)"
                    R"({"id":1,"name":"To do","description":"","position":1}])"));
}

TEST_F(StatusesTest, ReadByIdAnswers404WhenNothingIsFound) {
  // A null put in directly is answered as null and not turned into the empty string that creation
  // stores.
  Sql("insert into statuses (name, description) values ('To do', null)");
  EXPECT_EQ(Get("/api/statuses/1").body,
            Success(R"({"id":1,"name":"To do","description":null,"position":1})"));

  // Both are valid numbers without a row, hence 404; text that is no number is a 400 further down.
  for (const char* target : {"/api/statuses/0", "/api/statuses/99"}) {
    HttpResponse missing = Get(target);
    EXPECT_EQ(missing.status, 404) << target;
    EXPECT_EQ(missing.body, Failure("no rows in result set")) << target;
  }
  EXPECT_TRUE(PrintedPlainLine("no rows in result set"));

  HttpResponse not_a_number = Get("/api/statuses/abc");
  EXPECT_EQ(not_a_number.status, 400);
  EXPECT_THAT(MessageOf(not_a_number), EndsWith("parsing \"abc\": invalid syntax"));
}

TEST_F(StatusesTest, CreationBodiesThatDoNotDecodeAnswer406) {
  struct Case {
    std::string body;
    std::string message;
  };
  // The rename endpoint gives the same two messages with status 400; creation answers 406.
  const Case cases[] = {
      {"", "EOF"},
      {R"({"name":"x","position":3})", "json: unknown field \"position\""},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Post("/api/statuses", c.body);
    EXPECT_EQ(answer.status, 406) << c.body;
    EXPECT_EQ(answer.body, Failure(c.message)) << c.body;
  }
  // A body refused for an extra field must not create the column, though its name was fine.
  EXPECT_TRUE(Rows("select id from statuses").empty());
}

TEST_F(StatusesTest, DeleteRemovesOnceThenIsNotFound) {
  Sql("insert into statuses (name) values ('To do')");
  HttpResponse first = Delete("/api/statuses/1");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, Success("1"));
  // The second delete finds no row and answers 400, not the 404 of a read.
  HttpResponse second = Delete("/api/statuses/1");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, Failure("status not found"));
  // Ids are unsigned, so -1 already fails to parse and never counts as a missing status.
  EXPECT_THAT(MessageOf(Delete("/api/statuses/-1")), EndsWith("parsing \"-1\": invalid syntax"));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(StatusesTest, DeletingAColumnThatStillHoldsIssuesIsRefused) {
  Sql("insert into projects (name, key) values ('Backend', 'BAC');"
      "insert into statuses (name) values ('To do'), ('Done');"
      "insert into issues (name, position, project_id, status_id) values ('a', 0, 1, 1)");
  HttpResponse answer = Delete("/api/statuses/1");
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body, Failure("status has issues"));
  // Both columns are still there, the refused one included.
  EXPECT_EQ(Rows("select count(*) from statuses"), (Table{{"2"}}));

  // Once its cards have gone, the column goes as an empty one does.
  Sql("update issues set status_id = 2");
  EXPECT_EQ(Delete("/api/statuses/1").body, Success("1"));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(StatusesTest, ANullPositionFailsTheListAndTheRead) {
  // The schema forbids a null position, so the rule is lifted first to get such a row in.
  Sql("alter table statuses alter column position drop not null;"
      "insert into statuses (name, position) values ('To do', null)");
  // Columns are counted from 0: id, name, description, then position as 3.
  const std::string null_position = "can't scan into dest[3]: cannot scan NULL into *uint32";
  HttpResponse list = Get("/api/statuses/");
  EXPECT_EQ(list.status, 400);
  EXPECT_EQ(list.body, Failure(null_position));
  EXPECT_TRUE(PrintedDatedLine("scan " + null_position));

  // The same failure takes another form for a single status: 404 instead of the list's 400, and a
  // plain line on standard error instead of a dated one.
  HttpResponse one = Get("/api/statuses/1");
  EXPECT_EQ(one.status, 404);
  EXPECT_EQ(one.body, Failure(null_position));
  EXPECT_TRUE(PrintedPlainLine(null_position));
}

}  // namespace
}  // namespace tracker::testing
