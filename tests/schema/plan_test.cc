// The list's page statements on the migrated tables, at a size where the
// indexes pay (2000 projects of 20 issues): a project's page, first or later,
// is found through the indexes made for it, whether PostgreSQL plans for the
// arguments or once for any.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/repository/comment/statements.h"
#include "internal/repository/history/statements.h"
#include "internal/repository/issue/statements.h"
#include "internal/repository/label/statements.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

// The plan's lines, one text; `settings` are made first.
std::string Plan(const TestPg& pg, std::string_view dbname, std::string_view plan_cache_mode,
                 std::string_view sql, std::string_view parameter_types, std::string_view arguments,
                 std::string_view settings = "") {
  // All the statements go in one string because a setting and a prepared statement last only for
  // their session, and each QuerySql call opens its own. The name page can therefore be prepared
  // anew on every call. libpq returns the result of the last statement alone, which is the
  // explain.
  std::string plan;
  const auto lines =
      QuerySql(pg, dbname,
               std::string(settings) + "set plan_cache_mode = " + std::string(plan_cache_mode) +
                   "; prepare page(" + std::string(parameter_types) + ") as " + std::string(sql) +
                   "; explain execute page(" + std::string(arguments) + ")");
  for (const auto& line : lines) plan += line.at(0) + "\n";
  return plan;
}

TEST(ListPlan, PagesUseTheirIndexes) {
  const TestPg pg = TestPg::FromEnv();
  const std::string dbname = "schema_list_plan";
  CreateDatabase(pg, dbname);
  // Row i goes to project 1 + i % 2000, so project 42 gets i = 41, 2041 and so on up to 38041,
  // twenty in all. The analyze gives the planner its statistics now instead of leaving them to
  // autovacuum's timing.
  RunSql(pg, dbname,
         "insert into projects (name, key) select 'project ' || i, 'K' || i "
         "from generate_series(1, 2000) i;"
         "insert into statuses (name) values ('To do'), ('Done');"
         "insert into issues (name, position, project_id, status_id) "
         "select 'issue ' || i, i, 1 + i % 2000, 1 + i % 2 from generate_series(1, 40000) i;"
         "analyze projects, statuses, issues");

  namespace issue = repository::issue;
  struct Page {
    const std::string& sql;
    std::string_view parameter_types;
    std::string_view arguments;
    // Texts that must each occur somewhere in the plan, in any order.
    std::vector<std::string_view> indexes;
  };
  // The first two expect the words Index Scan as well as the index, so a bitmap or index-only scan
  // through issues_pkey would fail them; the project pages accept any plan that names their
  // indexes. The key is passed as 'k42' while the rows hold 'K42'.
  const Page pages[] = {
      {issue::kFindJoinedIssuesAfter,
       "int4",
       "20000",
       {"Index Scan using issues_pkey on issues i"}},
      {issue::kFindIssueRowsAfter, "int4", "20000", {"Index Scan using issues_pkey on issues"}},
      {issue::kFindJoinedProjectIssuesAfter,
       "int4, text",
       "0, 'k42'",
       {"issues_project_id_id_idx", "projects_upper_key_id_idx"}},
      {issue::kFindProjectIssueRowsAfter,
       "int4, text",
       "20, 'k42'",
       {"issues_project_id_id_idx", "projects_upper_key_id_idx"}},
  };
  // Both modes are forced because the default, auto, plans the first five executions for their
  // arguments, so the single execute in Plan would not show the generic plan.
  for (const std::string_view mode : {"force_custom_plan", "force_generic_plan"}) {
    for (const Page& page : pages) {
      const std::string plan =
          Plan(pg, dbname, mode, page.sql, page.parameter_types, page.arguments);
      for (const std::string_view index : page.indexes) {
        EXPECT_NE(plan.find(index), std::string::npos) << mode << "\n" << page.sql << "\n" << plan;
      }
    }
  }
}

// An issue's comments, its history page and a page's comment counts are read
// through the indexes made for them, among many issues' comments and entries.
TEST(CollaborationPlan, ReadsUseTheirIndexes) {
  const TestPg pg = TestPg::FromEnv();
  const std::string dbname = "schema_collaboration_plan";
  CreateDatabase(pg, dbname);
  // Ten comments and ten history entries fall to each issue: i % 5000 = 41 gives issue 42 the rows
  // i = 41, 5041 up to 45041. Reading one issue thus needs ten rows of 50000, where an index pays.
  RunSql(pg, dbname,
         "insert into projects (name, key) values ('p', 'P');"
         "insert into statuses (name) values ('To do');"
         "insert into issues (name, position, project_id, status_id) "
         "select 'issue ' || i, i, 1, 1 from generate_series(1, 5000) i;"
         "insert into comments (issue_id, body) "
         "select 1 + i % 5000, 'c' from generate_series(1, 50000) i;"
         "insert into issue_history (issue_id, kind) "
         "select 1 + i % 5000, 'described' from generate_series(1, 50000) i;"
         "analyze issues, comments, issue_history");

  struct Read {
    std::string_view sql;
    std::string_view parameter_types;
    std::string_view arguments;
    std::string_view index;
  };
  // 9000000000 does not fit an int4, so the history read declares its second parameter int8. The
  // range 250 to 500 spans about a twentieth of the 5000 issues.
  const Read reads[] = {
      {repository::comment::kFindComments, "int4", "42", "comments_issue_id_id_idx"},
      {repository::history::kFindHistoryPage, "int4, int8, int8", "42, 9000000000, 50",
       "issue_history_issue_id_id_idx"},
      {repository::issue::kCountCommentsBetween, "int8, int8", "250, 500",
       "comments_issue_id_id_idx"},
  };
  for (const std::string_view mode : {"force_custom_plan", "force_generic_plan"}) {
    for (const Read& read : reads) {
      const std::string plan =
          Plan(pg, dbname, mode, read.sql, read.parameter_types, read.arguments);
      EXPECT_NE(plan.find(read.index), std::string::npos) << mode << "\n"
                                                          << read.sql << "\n"
                                                          << plan;
    }
  }
}

// The search across projects finds its titles through their trigram index
// (in its transaction's setting, as the service runs it), and the marks of a page come from the
// keys of their tables, among many issues.
TEST(FindPlan, SearchAndMarksUseTheirIndexes) {
  const TestPg pg = TestPg::FromEnv();
  const std::string dbname = "schema_find_plan";
  CreateDatabase(pg, dbname);
  // The md5 of the number gives titles that vary in their trigrams yet are the same on every run.
  // The label goes to every seventh issue from 1 on, and the literal 1 relies on it being the
  // first row of a new database.
  RunSql(pg, dbname,
         "insert into projects (name, key) values ('p', 'P');"
         "insert into statuses (name) values ('To do');"
         "insert into issues (name, position, project_id, status_id) "
         "select 'issue ' || md5(i::text), i, 1, 1 from generate_series(1, 40000) i;"
         "insert into labels (project_id, name, color) values (1, 'bug', 'red');"
         "insert into issue_labels select i, 1 from generate_series(1, 40000, 7) i;"
         "analyze issues, labels, issue_labels");

  struct Read {
    std::string_view sql;
    std::string_view parameter_types;
    std::string_view arguments;
    std::vector<std::string_view> indexes;
    // Pasted directly in front of Plan's own set, so a text that is not empty must end in a
    // semicolon.
    std::string_view settings;
  };
  // The search term is made of hexadecimal digits, as the md5 titles are. Of the ids asked for, 1,
  // 8 and 15 carry the label and 250 does not, since 249 is no multiple of 7.
  const Read reads[] = {
      {repository::label::kSearch,
       "text, text, text, int8",
       "'a1b2c3', '%a1b2c3%', 'a1b2c3', 20",
       {"issues_name_trgm_idx"},
       "set enable_seqscan = off; "},
      {repository::label::kFindMarks,
       "int4[]",
       "array[1, 8, 15, 250]",
       {"issues_pkey", "issue_labels_pkey"},
       ""},
  };
  for (const std::string_view mode : {"force_custom_plan", "force_generic_plan"}) {
    for (const Read& read : reads) {
      const std::string plan =
          Plan(pg, dbname, mode, read.sql, read.parameter_types, read.arguments, read.settings);
      for (const std::string_view index : read.indexes) {
        EXPECT_NE(plan.find(index), std::string::npos) << mode << "\n" << read.sql << "\n" << plan;
      }
    }
  }
}

}  // namespace
}  // namespace tracker::testing
