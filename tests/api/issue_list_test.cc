// The issue list of the running service: one project's issues, the pages it is
// read in, and lists too long to be sent whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/fixture.h"
#include "tests/support/gunzip.h"

namespace tracker::testing {
namespace {

constexpr size_t kMiB = 1024 * 1024;

const std::string kNullName = "can't scan into dest[1]: cannot scan NULL into *string";

// Projects 1 "ALP", 2 "BET" and 3 "bet" (a key shared in another letter case),
// 4 "gAm"; the column "To do". Issue i belongs to project 1 + i % 4.
class IssueListTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    Sql("insert into projects (name, description, key) values "
        "('Alpha', '', 'ALP'), ('Beta', '', 'BET'), ('Beta again', '', 'bet'), ('Gamma', '', "
        "'gAm');"
        "insert into statuses (name, description) values ('To do', '')");
  }

  // Issues first..last, each with a description of `description_size` bytes.
  void AddIssues(int first, int last, size_t description_size = 0) {
    Sql("insert into issues (id, name, description, position, project_id, status_id) "
        "select i, 'issue ' || i, repeat('d', " +
        std::to_string(description_size) + "), i, 1 + i % 4, 1 from generate_series(" +
        std::to_string(first) + ", " + std::to_string(last) + ") i");
  }

  // True once the text has appeared `times` times on standard error; the
  // lines are read from the service's pipe in the background.
  bool PrintedTimes(const std::string& text, size_t times) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string err = Stderr();
      size_t seen = 0;
      for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++seen;
      if (seen >= times) return seen == times;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static int ProjectOf(int id) { return 1 + id % 4; }

  // The list answer of these issues as AddIssues made them.
  static std::string ListOf(const std::vector<int>& ids, size_t description_size = 0) {
    static const char* const kProjects[] = {
        R"({"id":1,"name":"Alpha","description":"","key":"ALP"})",
        R"({"id":2,"name":"Beta","description":"","key":"BET"})",
        R"({"id":3,"name":"Beta again","description":"","key":"bet"})",
        R"({"id":4,"name":"Gamma","description":"","key":"gAm"})",
    };
    const std::string description(description_size, 'd');
    std::string list = "[";
    for (int id : ids) {
      if (list.size() > 1) list += ',';
      const std::string n = std::to_string(id);
      list += R"({"id":)" + n + R"(,"name":"issue )" + n + R"(","description":")" + description +
              R"(","position":)" + n + R"(,"created":"T","status_id":1,"project_id":)" +
              std::to_string(ProjectOf(id)) +
              R"(,"status":{"id":1,"name":"To do","description":"","position":1},"project":)" +
              kProjects[ProjectOf(id) - 1] + "}";
    }
    return Success(list + "]");
  }

  static std::vector<int> Ids(int first, int last, int project = 0) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) {
      if (project == 0 || ProjectOf(id) == project) ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(IssueListTest, TheProjectParameterNamesOneProjectByKeyInAnyLetterCase) {
  AddIssues(1, 600);
  struct Case {
    std::string query;
    int project;  // 0: every issue; -1: none
  };
  const Case cases[] = {
      {"", 0},
      {"?other=ALP", 0},
      {"?project=ALP", 1},
      {"?project=alp", 1},
      // Two projects share the key: the lowest id counts.
      {"?project=bet", 2},
      {"?project=BeT", 2},
      {"?project=GAM", 4},
      {"?project=%67am", 4},
      {"?project=ALP&project=BET", 1},
      {"?project=NOPE", -1},
      {"?project=", -1},
      {"?project=AL", -1},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Get("/api/issues/" + c.query);
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << c.query;
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size())) << c.query;
    const std::vector<int> ids = c.project < 0 ? std::vector<int>{} : Ids(1, 600, c.project);
    EXPECT_EQ(WithoutCreated(answer.body), ListOf(ids)) << c.query;
  }
}

TEST_F(IssueListTest, PagesJoinIntoOneList) {
  int added = 0;
  for (int count : {0, 1, 249, 250, 251, 500, 501}) {
    if (count > added) AddIssues(added + 1, count);
    added = count;
    EXPECT_EQ(WithoutCreated(Get("/api/issues/").body), ListOf(Ids(1, count))) << count;
    EXPECT_EQ(WithoutCreated(Get("/api/issues/?project=GAM").body), ListOf(Ids(1, count, 4)))
        << count;
  }
}

// Statuses and projects that a list meets first past its first page, absent
// descriptions among them, come as each issue's own joined read gives them.
TEST_F(IssueListTest, LaterPagesCarryTheStatusesAndProjectsTheyMeetFirst) {
  Sql("insert into projects (name, description, key) values ('Epsilon', null, 'EPS');"
      "insert into statuses (name, description) values ('Doing', null), ('Done', '<done>')");
  AddIssues(1, 600);
  Sql("update issues set project_id = 4 where id between 201 and 580;"
      "update issues set status_id = 2 where id > 500;"
      "update issues set status_id = 3, project_id = 5 where id > 590");
  const size_t envelope = Success("").size();
  std::vector<std::string> issues(601);
  for (int id = 1; id <= 600; ++id) {
    const std::string one = Get("/api/issues/" + std::to_string(id)).body;
    issues[id] = one.substr(envelope - 2, one.size() - envelope);
  }
  for (const std::string query : {"", "?project=GAM"}) {
    std::string list;
    for (int id = 1; id <= 600; ++id) {
      if (!query.empty() && issues[id].find(R"("key":"gAm")") == std::string::npos) continue;
      list += (list.empty() ? "" : ",") + issues[id];
    }
    EXPECT_EQ(Get("/api/issues/" + query).body, Success("[" + list + "]")) << query;
  }
}

TEST_F(IssueListTest, AListOverOneMebibyteIsStreamedWhole) {
  constexpr size_t kDescription = 8 * 1024;
  AddIssues(1, 300, kDescription);  // about 2.5 MiB
  HttpConnection connection;
  connection.Send("GET /api/issues/ HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse answer = connection.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(answer.Header("Content-Length"));
  EXPECT_FALSE(answer.cut);
  EXPECT_GT(answer.body.size(), 2 * kMiB);
  EXPECT_EQ(WithoutCreated(answer.body), ListOf(Ids(1, 300), kDescription));

  // The connection serves the next request after the final chunk.
  connection.Send("GET /api/issues/?project=NOPE HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(connection.Read().body, Success("[]"));
}

// Above 64 KiB a list goes out gzip-compressed to a client that takes gzip,
// whole or streamed; below, and to other clients, as it is.
TEST_F(IssueListTest, LargeListsAreCompressedForClientsThatAcceptGzip) {
  AddIssues(1, 300, 8 * 1024);  // about 2.5 MiB in all, 640 KiB for one project
  struct Case {
    std::string target;
    std::string accept;
    bool compressed;
    bool streamed;
  };
  const Case cases[] = {
      {"/api/issues/", "gzip, deflate, br", true, true},
      {"/api/issues/?project=ALP", "gzip, deflate, br", true, false},
      {"/api/issues/?project=ALP", "br", false, false},
      {"/api/issues/?project=ALP", "gzip;q=0", false, false},
      {"/api/issues/?project=NOPE", "gzip", false, false},
  };
  for (const Case& c : cases) {
    const std::string plain = Get(c.target).body;
    HttpResponse answer = Http("GET", c.target, "", {{"Accept-Encoding", c.accept}});
    SCOPED_TRACE(c.target + " " + c.accept);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.cut);
    EXPECT_EQ(answer.Header("Transfer-Encoding").has_value(), c.streamed);
    if (!c.compressed) {
      EXPECT_FALSE(answer.Header("Content-Encoding"));
      EXPECT_EQ(answer.body, plain);
      continue;
    }
    EXPECT_EQ(answer.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(answer.Header("Vary"), "Accept-Encoding");
    EXPECT_LT(answer.body.size(), plain.size() / 4);
    EXPECT_EQ(WithoutCreated(Gunzipped(answer.body)), WithoutCreated(plain));
    if (!c.streamed) {
      EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
    }
  }
}

TEST_F(IssueListTest, ARowThatFailsEndsTheListAsItsPlaceAllows) {
  constexpr size_t kDescription = 8 * 1024;
  Sql("alter table issues alter column name drop not null");
  AddIssues(1, 100, kDescription);  // about 850 KiB
  Sql("insert into issues (id, name, position, project_id, status_id) values (1000, null, 0, 1, "
      "1)");

  // Within the first mebibyte the answer is the error, exactly as before.
  HttpResponse early = Get("/api/issues/");
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, Failure(kNullName));
  EXPECT_TRUE(PrintedDatedLine("scan " + kNullName));

  // Past it the list has gone out in part: the connection ends without the
  // final chunk, so the client cannot take the part for the whole.
  AddIssues(101, 300, kDescription);
  HttpConnection connection;
  connection.Send("GET /api/issues/ HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpResponse cut = connection.Read();
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.Header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(cut.cut);
  EXPECT_GT(cut.body.size(), kMiB);
  const std::string whole = ListOf(Ids(1, 300), kDescription);
  EXPECT_EQ(WithoutCreated(cut.body), whole.substr(0, WithoutCreated(cut.body).size()));
  EXPECT_TRUE(connection.PeerClosed());
  EXPECT_TRUE(PrintedTimes("scan " + kNullName, 2));
}

}  // namespace
}  // namespace tracker::testing
