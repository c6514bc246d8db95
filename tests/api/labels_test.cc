// Labels of a project, an issue's labels and due date, and the search across
// projects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/fixture.h"

namespace tracker::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Table = std::vector<std::vector<std::string>>;

// Two projects with a column each; issue 1 and 2 in project 1, issue 3 in
// project 2.
class LabelsTest : public ApiTest {
 protected:
  // Ids are left to the database, and the tests count on them following the order of insertion:
  // project 1 is BAC and 2 is WEB, status 1 is "To do" and 2 is "Done", issues are 1 to 3. A row
  // added in between shifts the numbers written into the tests below.
  void SetUp() override {
    ApiTest::SetUp();
    Sql("insert into projects (name, description, key) values ('Backend', '', 'BAC'), "
        "('Web', '', 'WEB');"
        "insert into statuses (name, description) values ('To do', ''), ('Done', '');"
        "insert into issues (name, description, position, project_id, status_id) values "
        "('one', 'first', 0, 1, 1), ('two', '', 1, 1, 1), ('three', '', 0, 2, 2)");
  }

  HttpResponse Patch(std::string_view target, std::string_view body) {
    return Http("PATCH", target, body, {{"Content-Type", "application/json"}});
  }
};

// The steps build on each other: the three labels made first get ids 1 to 3, the refusals need 1
// ("Bug") and 2 ("api") to clash with, and the last two changes work on label 2 as the refusals
// left it.
TEST_F(LabelsTest, RoutesAnswerLabelsAndTheirRefusals) {
  EXPECT_EQ(Get("/api/projects/1/labels").body, Success("[]"));
  // The name is sent with a blank on either side and must come back trimmed.
  EXPECT_EQ(Post("/api/projects/1/labels", R"({"name":" Bug ","color":"red"})").body,
            Success(R"({"id":1,"project_id":1,"name":"Bug","color":"red"})"));
  EXPECT_EQ(Post("/api/projects/1/labels", R"({"name":"api","color":"teal"})").status, 200);
  // The same name in another project is another label.
  EXPECT_EQ(Post("/api/projects/2/labels", R"({"name":"bug","color":"grey"})").status, 200);
  // Sorted by name with letter case not deciding: "api" comes before "Bug" although its id is
  // higher and a plain byte order would put the capital first. Label 3 belongs to project 2 and
  // stays out.
  EXPECT_EQ(Get("/api/projects/1/labels").body,
            Success(R"([{"id":2,"project_id":1,"name":"api","color":"teal"},)"
                    R"({"id":1,"project_id":1,"name":"Bug","color":"red"}])"));

  struct Refusal {
    std::string method, target, body;
    int status;
    std::string message;
  };
  // Names clash within a project in any letter case, so "BUG" meets label 1, and so does renaming
  // label 2 to "bug". A name of blanks counts as empty. An unknown project is a 404 for reading
  // too, not an empty list.
  const Refusal refusals[] = {
      {"POST", "/api/projects/1/labels", R"({"name":"BUG","color":"blue"})", 409, "label exists"},
      {"POST", "/api/projects/1/labels", R"({"name":"x","color":"black"})", 400, "unknown color"},
      {"POST", "/api/projects/1/labels", R"({"name":"  ","color":"red"})", 400,
       "name must not be empty"},
      {"POST", "/api/projects/9/labels", R"({"name":"x","color":"red"})", 404, "project not found"},
      {"GET", "/api/projects/9/labels", "", 404, "project not found"},
      {"PATCH", "/api/labels/2", R"({"name":"bug"})", 409, "label exists"},
      {"PATCH", "/api/labels/2", R"({"color":"magenta"})", 400, "unknown color"},
      {"PATCH", "/api/labels/99", R"({"name":"x"})", 404, "label not found"},
      {"DELETE", "/api/labels/99", "", 404, "label not found"},
  };
  for (const Refusal& r : refusals) {
    HttpResponse answer = Http(r.method, r.target, r.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.status, r.status) << r.method << " " << r.target << " " << r.body;
    EXPECT_EQ(answer.body, Failure(r.message)) << r.method << " " << r.target << " " << r.body;
  }

  // A change of the color alone keeps the name, which is still "api" after the refused renames.
  EXPECT_EQ(Patch("/api/labels/2", R"({"color":"pink"})").body,
            Success(R"({"id":2,"project_id":1,"name":"api","color":"pink"})"));
  // "API" differs from the label's present name only in letter case, so the check for a clash must
  // not count the label against itself.
  EXPECT_EQ(Patch("/api/labels/2", R"({"name":"API"})").body,
            Success(R"({"id":2,"project_id":1,"name":"API","color":"pink"})"));
}

TEST_F(LabelsTest, AnIssueCarriesLabelsAndDueAfterTodaysKeysOnlyWhenSet) {
  // Both answers are kept to be compared byte for byte at the end. They come from the same stored
  // issues, so the creation times need no masking.
  const std::string before = Get("/api/issues/1").body;
  const std::string list_before = Get("/api/issues/").body;
  Post("/api/projects/1/labels", R"({"name":"bug","color":"red"})");
  Post("/api/projects/1/labels", R"({"name":"ui","color":"blue"})");
  // This is label 3, of project 2. It exists only to be refused for issue 1, which is in project
  // 1.
  Post("/api/projects/2/labels", R"({"name":"web","color":"blue"})");
  // Labels alone change nothing of an issue's answer until one is set.
  EXPECT_EQ(Get("/api/issues/1").body, before);

  // The ids are sent out of order and with a repeat: [2,1,2] has to be answered as [1,2].
  HttpResponse marked = Patch("/api/issues/1", R"({"label_ids":[2,1,2],"due":"2027-02-28"})");
  ASSERT_EQ(marked.status, 200) << marked.body;
  EXPECT_EQ(marked.body, Get("/api/issues/1").body);
  // The two closing braces, the issue's and the envelope's, pin the new keys to the very end of
  // the issue, after "project".
  EXPECT_THAT(marked.body, HasSubstr(R"("project":{"id":1,"name":"Backend","description":"",)"
                                     R"("key":"BAC"},"labels":[1,2],"due":"2027-02-28"}})"));
  EXPECT_THAT(Get("/api/issues/").body, HasSubstr(R"("labels":[1,2],"due":"2027-02-28"})"));
  EXPECT_THAT(Get("/api/issues/?project=bac").body, HasSubstr(R"("labels":[1,2])"));

  struct Refusal {
    std::string body;
    std::string message;
  };
  // Label 3 exists but in the other project, and in [1,77] one good id does not save the list.
  // 2027-02-30 has the right form but is no day of the calendar. An empty string does not clear
  // the date; null does, as shown further down.
  const Refusal refusals[] = {
      {R"({"label_ids":[3]})", "label not found"},
      {R"({"label_ids":[1,77]})", "label not found"},
      {R"({"due":"2027-02-30"})", "due must be a date as YYYY-MM-DD"},
      {R"({"due":"28.02.2027"})", "due must be a date as YYYY-MM-DD"},
      {R"({"due":"2027-2-28"})", "due must be a date as YYYY-MM-DD"},
      {R"({"due":""})", "due must be a date as YYYY-MM-DD"},
  };
  // An unknown label inside an issue's change is a 400, whereas the label's own address answers
  // 404.
  for (const Refusal& r : refusals) {
    HttpResponse answer = Patch("/api/issues/1", r.body);
    EXPECT_EQ(answer.status, 400) << r.body;
    EXPECT_EQ(answer.body, Failure(r.message)) << r.body;
  }
  EXPECT_EQ(Patch("/api/issues/99", R"({"due":"2027-01-01"})").body, Failure("issue not found"));
  // The refused lists have changed nothing, not even in part, and the repeated 2 was stored once.
  EXPECT_EQ(Rows("select label_id from issue_labels where issue_id = 1 order by 1"),
            (Table{{"1"}, {"2"}}));

  // Each change is a history entry with the old and the new value.
  EXPECT_EQ(Patch("/api/issues/1", R"({"label_ids":[2],"due":null})").status, 200);
  // Entries are per changed field, not per request: two accepted changes make four, labels before
  // due, and the refused ones leave none. The text is compared whole, so the spacing and key order
  // in which the database prints the data count.
  EXPECT_EQ(Rows("select kind, data::text from issue_history where issue_id = 1 order by id"),
            (Table{{"labels", R"({"to": [1, 2], "from": []})"},
                   {"due", R"({"to": "2027-02-28", "from": null})"},
                   {"labels", R"({"to": [2], "from": [1, 2]})"},
                   {"due", R"({"to": null, "from": "2027-02-28"})"}}));
  // A cleared date takes its key away; it does not come as null.
  EXPECT_THAT(Get("/api/issues/1").body, Not(HasSubstr("\"due\"")));

  // Removing a label removes it from its issues; with none left, the answers
  // are today's again.
  EXPECT_EQ(Delete("/api/labels/2").body, Success("1"));
  // Label 2 was the last one on the issue, so the "labels" key itself must go, not shrink to an
  // empty array, even though labels 1 and 3 still exist.
  EXPECT_EQ(Get("/api/issues/1").body, before);
  EXPECT_EQ(Get("/api/issues/").body, list_before);
}

class SearchTest : public LabelsTest {
 protected:
  // These four follow the three issues of LabelsTest and so get ids 4 to 7. For "dashboard", 5 is
  // the exact title while 4 and 6 only contain the word; 7 is there for its percent sign.
  void SetUp() override {
    LabelsTest::SetUp();
    Sql("insert into issues (name, description, position, project_id, status_id) values "
        "('Dashboard shows stale totals', 'After a reload the totals lag.', 2, 1, 1), "
        "('Dashboard', '', 3, 2, 2), "
        "('Export of the dashboard to CSV', '', 4, 1, 1), "
        "('Login page ignores 100% zoom', '', 5, 2, 1)");
  }

  // The ids of the hits, in order.
  std::vector<std::string> Hits(std::string_view query) {
    // The query goes into the address as it stands, so callers encode it themselves and may append
    // parameters, as in "dashboard&limit=2".
    HttpResponse answer = Get("/api/search?q=" + std::string(query));
    EXPECT_EQ(answer.status, 200) << query << answer.body;
    std::vector<std::string> ids;
    // Relies on "id" being the first key of a hit. The marker is 6 characters long, so the id runs
    // from at + 6 up to the next comma: {"id":5,"project_key" gives "5".
    for (size_t at = answer.body.find("{\"id\":"); at != std::string::npos;
         at = answer.body.find("{\"id\":", at + 1)) {
      ids.push_back(answer.body.substr(at + 6, answer.body.find(',', at) - at - 6));
    }
    return ids;
  }
};

TEST_F(SearchTest, RanksTheExactTitleFirstAndFindsSubstringsAndMisspellings) {
  EXPECT_EQ(Get("/api/search?q=dashboard&limit=1").body,
            Success(R"([{"id":5,"project_key":"WEB","name":"Dashboard","status_name":"Done",)"
                    R"("snippet":""}])"));
  // Only the first place is checked; the order of issues 4 and 6 behind the exact title is left
  // open.
  const std::vector<std::string> hits = Hits("dashboard");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], "5");
  EXPECT_EQ(Hits("dashbord").front(), "5");
  // The plus sign stands for a blank, so this looks for "stale totals".
  EXPECT_EQ(Hits("stale+totals"), std::vector<std::string>{"4"});
  EXPECT_EQ(Hits("100%25"), std::vector<std::string>{"7"});
  // A lone percent sign must be taken literally. As an SQL pattern it would match all seven
  // issues.
  EXPECT_EQ(Hits("%25"), std::vector<std::string>{"7"});
  // The word is in the title only, yet the snippet shows the description.
  EXPECT_THAT(Get("/api/search?q=stale").body,
              HasSubstr(R"("snippet":"After a reload the totals lag."})"));
  EXPECT_TRUE(Hits("zzzzqqq").empty());
}

TEST_F(SearchTest, RefusesABlankQueryAndALimitOutOfBounds) {
  // Three plus signs decode to blanks, which count as no query. The limits 0 and 51 lie just
  // outside the range; 50 is accepted below.
  const struct {
    std::string target;
    std::string message;
  } refusals[] = {
      {"/api/search", "q must not be empty"},
      {"/api/search?q=", "q must not be empty"},
      {"/api/search?q=+++", "q must not be empty"},
      {"/api/search?q=dash&limit=0", "limit must be a number from 1 to 50"},
      {"/api/search?q=dash&limit=51", "limit must be a number from 1 to 50"},
      {"/api/search?q=dash&limit=x", "limit must be a number from 1 to 50"},
  };
  for (const auto& r : refusals) {
    HttpResponse answer = Get(r.target);
    EXPECT_EQ(answer.status, 400) << r.target;
    EXPECT_EQ(answer.body, Failure(r.message)) << r.target;
  }
  EXPECT_EQ(Hits("dashboard&limit=50").size(), 3u);
  EXPECT_EQ(Hits("dashboard&limit=2").size(), 2u);
}

}  // namespace
}  // namespace tracker::testing
