// The project endpoints of the running service, against a database of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/api/fixture.h"

namespace tracker::testing {
namespace {

using ::testing::EndsWith;

// Drives the project routes of the service over HTTP and compares what comes back with literal
// text. A test sends a request through the fixture's Get, Post, Put or Delete, then checks status
// and body, and often the stored rows and the log lines too. Rows that the API would not create
// are written first with Sql. Expected ids such as 1 and 2 rely on the tables being empty when a
// test begins, so the order of inserts and posts within a test matters.
class ProjectsTest : public ApiTest {};

TEST_F(ProjectsTest, EmptyListIsAnEmptyArrayInTheEnvelope) {
  HttpResponse answer = Get("/api/projects");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  // Spelled out in full to pin the envelope itself, down to the closing newline. No projects must
  // give [] and not null.
  EXPECT_EQ(answer.body, "{\"status\":\"Success\",\"message\":null,\"data\":[]}\n");
  EXPECT_EQ(Stderr(), "");
}

TEST_F(ProjectsTest, CreationDerivesTheKeyFromTheFirstThreeCharacters) {
  struct Case {
    std::string name;
    std::string key;
  };
  // The key counts characters, not bytes: "проект" takes 12 bytes in UTF-8 and still yields three
  // letters. Short names give short keys, a space counts as a character, and "Alpha" and "alpine"
  // may share ALP. The last name begins with a single code point that looks like two letters.
  const Case cases[] = {
      {"Backend", "BAC"}, {"ab", "AB"}, {"my project", "MY "}, {"проект", "ПРО"}, {"αβγδ", "ΑΒΓ"},
      {"😀", "😀"},         {"", ""},     {"Alpha", "ALP"},      {"alpine", "ALP"}, {"ǆx", "ǄX"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // Each case stores one row, so the expected id is the case's place in the table, 1 to 10.
    ++id;
    // The name is pasted into the JSON unescaped, so a new case must not hold quotes or
    // backslashes.
    HttpResponse answer = Post("/api/projects", "{\"name\":\"" + c.name + "\"}");
    EXPECT_EQ(answer.status, 201) << c.name;
    EXPECT_EQ(answer.body, Success("{\"id\":" + std::to_string(id) + ",\"name\":\"" + c.name +
                                   "\",\"description\":\"\",\"key\":\"" + c.key + "\"}"))
        << c.name;
  }
  // Row 3 is "my project"; its key keeps the trailing space in the database as well as in the
  // answer.
  EXPECT_EQ(Rows("select key from projects where id = 3"),
            (std::vector<std::vector<std::string>>{{"MY "}}));
}

TEST_F(ProjectsTest, RequestedKeyIsTrimmedAndUpperCasedAndABlankOneIsDerived) {
  struct Case {
    std::string body;
    std::string key;
  };
  // The \t sits in a raw string, so the service receives a JSON escape and trims the decoded tab.
  // A requested key is not cut to three characters, while blank, empty and null all fall back to
  // the name.
  const Case cases[] = {
      {R"({"name":"Backend","description":"d","key":"  web-app\t"})", "WEB-APP"},
      {R"({"name":"Backend","key":"ключ"})", "КЛЮЧ"},
      {R"({"name":"Backend","key":"   "})", "BAC"},
      {R"({"name":"Backend","key":""})", "BAC"},
      {R"({"name":"Backend","key":null})", "BAC"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Post("/api/projects", c.body);
    EXPECT_EQ(answer.status, 201) << c.body;
    // Ids and descriptions differ between cases, so just the tail is compared: the key, then the
    // braces closing data and envelope.
    EXPECT_THAT(answer.body, EndsWith(",\"key\":\"" + c.key + "\"}}\n")) << c.body;
  }
}

TEST_F(ProjectsTest, CreationBodiesThatDoNotDecodeChangeNothing) {
  struct Case {
    std::string body;
    std::string message;
  };
  // An unknown field is refused even beside a valid name, so a client cannot choose its own id.
  const Case cases[] = {
      {"", "EOF"},
      {R"({"name":"x","id":3})", "json: unknown field \"id\""},
      {R"({"nam":"x"})", "json: unknown field \"nam\""},
      {"[1]", "invalid character '[' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Post("/api/projects", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, Failure(c.message)) << c.body;
  }
  EXPECT_TRUE(Rows("select id from projects").empty());
}

TEST_F(ProjectsTest, ReadByIdLeavesTheKeyEmptyAndAStoredNullDescriptionNull) {
  // The null description is written by SQL because a creation that leaves the field out answers
  // with an empty string.
  Sql("insert into projects (name, description, key) values ('Backend', null, 'BAC'), "
      "('<b>&', 'x', 'Y')");
  // The row holds BAC, yet a read by id answers an empty key; the list further down does give it.
  EXPECT_EQ(Get("/api/projects/1").body,
            Success(R"({"id":1,"name":"Backend","description":null,"key":""})"));
  EXPECT_EQ(Get("/api/projects/002").body,
            Success(R"({"id":2,"name":"\u003cb\u003e\u0026","description":"x","key":""})"));
  EXPECT_EQ(Get("/api/projects").body,
            Success(R"([{"id":1,"name":"Backend","description":null,"key":"BAC"},)"
                    R"({"id":2,"name":"\u003cb\u003e\u0026","description":"x","key":"Y"}])"));
}

TEST_F(ProjectsTest, ReadFailuresAnswer400) {
  HttpResponse missing = Get("/api/projects/99");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, Failure("no rows in result set"));
  EXPECT_TRUE(PrintedPlainLine("no rows in result set"));

  HttpResponse not_a_number = Get("/api/projects/abc");
  EXPECT_EQ(not_a_number.status, 400);
  EXPECT_THAT(MessageOf(not_a_number), EndsWith("parsing \"abc\": invalid syntax"));

  // One above the int4 maximum of 2147483647: it parses as a number and fails later, when it is
  // encoded as a query argument.
  const std::string too_large =
      "failed to encode args[0]: unable to encode 2147483648 into binary format for int4 (OID "
      "23): 2147483648 is greater than maximum value for int4";
  HttpResponse beyond = Get("/api/projects/2147483648");
  EXPECT_EQ(beyond.status, 400);
  EXPECT_EQ(beyond.body, Failure(too_large));
  EXPECT_TRUE(PrintedPlainLine(too_large));
}

TEST_F(ProjectsTest, ChangeSetsNameAndDescriptionAndKeepsTheKey) {
  ASSERT_EQ(Post("/api/projects", R"({"name":"Backend","description":"old"})").status, 201);
  // A change replaces both fields: the absent description overwrites "old" with an empty string.
  // The key stays BAC and is not derived again from "Frontend".
  HttpResponse changed = Put("/api/projects/1", R"({"name":"Frontend"})");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, Success(R"({"id":1,"name":"Frontend","description":"","key":"BAC"})"));
  EXPECT_EQ(Rows("select name, description, key from projects"),
            (std::vector<std::vector<std::string>>{{"Frontend", "", "BAC"}}));
}

TEST_F(ProjectsTest, ChangeFailuresAnswer400AndChangeNothing) {
  ASSERT_EQ(Post("/api/projects", R"({"name":"Backend"})").status, 201);
  struct Case {
    std::string target;
    std::string body;
    std::string message;
  };
  // The key cannot be changed here; naming it fails the whole request, the new name included.
  const Case cases[] = {
      {"/api/projects/1", R"({"name":"x","key":"NEW"})", "json: unknown field \"key\""},
      {"/api/projects/1", "", "EOF"},
      {"/api/projects/99", R"({"name":"x"})", "no rows in result set"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Put(c.target, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, Failure(c.message)) << c.body;
  }
  // Comes from the case with id 99. Unlike a failed read, a failed change prints the word "error"
  // first.
  EXPECT_TRUE(PrintedPlainLine("error no rows in result set"));

  // Both id and body are bad, and the answer complains about the id, which shows that it is parsed
  // first.
  HttpResponse not_a_number = Put("/api/projects/abc", "not even json");
  EXPECT_EQ(not_a_number.status, 400);
  EXPECT_THAT(MessageOf(not_a_number), EndsWith("parsing \"abc\": invalid syntax"));
  EXPECT_EQ(Rows("select name, key from projects"),
            (std::vector<std::vector<std::string>>{{"Backend", "BAC"}}));
}

TEST_F(ProjectsTest, DeleteRemovesOnceThenIsNotFoundAndTakesTheIssuesAlong) {
  // The issue comes last because it refers to project 1 and status 1.
  Sql("insert into projects (name, key) values ('Backend', 'BAC');"
      "insert into statuses (name) values ('To do');"
      "insert into issues (name, position, project_id, status_id) values ('a', 0, 1, 1)");
  HttpResponse first = Delete("/api/projects/1");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, Success("1"));
  HttpResponse second = Delete("/api/projects/1");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, Failure("project not found"));
  EXPECT_TRUE(Rows("select id from issues").empty());
  EXPECT_THAT(MessageOf(Delete("/api/projects/x")), EndsWith("parsing \"x\": invalid syntax"));
  // Neither the repeated delete nor the unparsable id leaves anything on stderr.
  EXPECT_EQ(Stderr(), "");
}

TEST_F(ProjectsTest, ListWithAnUnreadableRowFailsWholeWithADatedLine) {
  // The constraint has to go before a null name can be stored.
  Sql("alter table projects alter column name drop not null;"
      "insert into projects (name, key) values ('fine', 'F'), (null, 'X')");
  // dest counts from zero, so dest[1] is the second column read, the name after the id.
  const std::string null_name = "can't scan into dest[1]: cannot scan NULL into *string";
  HttpResponse unreadable = Get("/api/projects");
  EXPECT_EQ(unreadable.status, 400);
  // The readable row is not returned either: one bad row turns the whole list into an error.
  EXPECT_EQ(unreadable.body, Failure(null_name));
  EXPECT_TRUE(PrintedDatedLine("scan " + null_name));
}

TEST_F(ProjectsTest, ListWithoutTheTableFailsWithTheServerErrorAndADatedLine) {
  // Issues refer to projects, so the drop needs cascade to remove that constraint too.
  Sql("drop table projects cascade");
  const std::string missing = "ERROR: relation \"projects\" does not exist (SQLSTATE 42P01)";
  HttpResponse gone = Get("/api/projects");
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body, Failure(missing));
  // The prefix tells the stages apart: "rows" here for the failed query, "scan" for a row that
  // cannot be read.
  EXPECT_TRUE(PrintedDatedLine("rows " + missing));
}

}  // namespace
}  // namespace tracker::testing
