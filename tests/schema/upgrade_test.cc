// A database of the first release's schema (migrations 0001 to 0003), full of
// data, upgraded by today's `tracker-user migrate`: every row is still there
// as it was, and the API answers for it exactly as it answers for the same
// data put into a database made with today's migrations.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/login/tool.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The migrations of the first release.
constexpr const char* kFirstRelease[] = {"0001_initial.sql", "0002_sessions.sql",
                                         "0003_issue_list_indexes.sql"};

constexpr int kProjects = 1000;
constexpr int kStatuses = 1000;
constexpr int kIssues = 8000;
constexpr int kUsers = 2000;
constexpr int kSessions = 3000;

// Thousands of rows in every table, with explicit ids and times, so that two
// databases loaded with it hold the same; NULL and odd texts among them.
std::string Fixture() {
  const auto n = [](int count) { return std::to_string(count); };
  return "insert into projects (id, name, description, key) "
         "select i, 'Project ' || i, case when i % 7 = 0 then null else 'About <' || i || '> & "
         "\"more\"' end, 'K' || (i % 500) from generate_series(1, " +
         n(kProjects) +
         ") i;"
         "select setval(pg_get_serial_sequence('projects', 'id'), " +
         n(kProjects) +
         ");"
         "insert into statuses (id, name, description, position) "
         "select i, 'Status ' || i, case when i % 5 = 0 then null else 'Column ' || i end, i * 2 "
         "from generate_series(1, " +
         n(kStatuses) +
         ") i;"
         "select setval(pg_get_serial_sequence('statuses', 'id'), " +
         n(kStatuses) +
         ");"
         "select setval('statuses_position_seq', " +
         n(2 * kStatuses) +
         ");"
         "insert into issues (id, name, description, position, created, project_id, status_id) "
         "select i, 'Issue ' || i || ' ✓', case when i % 3 = 0 then null else repeat('text ', i % "
         "40) end, i % 100, timestamptz '2026-01-01 00:00:00+00' + i * interval '1 minute 1.5 "
         "seconds', 1 + i % " +
         n(kProjects) + ", 1 + i % " + n(kStatuses) + " from generate_series(1, " + n(kIssues) +
         ") i;"
         "select setval(pg_get_serial_sequence('issues', 'id'), " +
         n(kIssues) +
         ");"
         "insert into users (id, login, password_hash) "
         "select i, 'user' || i, '$argon2id$v=19$m=65536,t=2,p=1$' || md5(i::text) "
         "from generate_series(1, " +
         n(kUsers) +
         ") i;"
         "select setval(pg_get_serial_sequence('users', 'id'), " +
         n(kUsers) +
         ");"
         "insert into sessions (token_hash, user_id, created, last_used, expires) "
         "select sha256(i::text::bytea), 1 + i % " +
         n(kUsers) +
         ", timestamptz '2026-01-01 00:00:00+00', timestamptz '2026-01-02 00:00:00+00', "
         "timestamptz '2036-01-01 00:00:00+00' from generate_series(1, " +
         n(kSessions) + ") i;";
}

// The columns of each table but the migrations' own, as a select list.
std::map<std::string, std::string> ColumnsOf(const TestPg& pg, const std::string& db) {
  std::map<std::string, std::string> columns;
  for (const auto& row :
       QuerySql(pg, db,
                "select table_name, string_agg(quote_ident(column_name), ', ' order by "
                "ordinal_position) from information_schema.columns where table_schema = "
                "'public' and table_name <> 'schema_migrations' group by table_name")) {
    columns[row[0]] = row[1];
  }
  return columns;
}

// Every row of the tables, by table: the columns given for it, in key order.
std::map<std::string, Rows> Contents(const TestPg& pg, const std::string& db,
                                     const std::map<std::string, std::string>& columns) {
  std::map<std::string, Rows> contents;
  for (const auto& [table, list] : columns) {
    contents[table] = QuerySql(pg, db, "select " + list + " from " + table + " order by 1");
  }
  return contents;
}

// The answers of the API's reads for the data: the lists whole and some
// records, one project's board among them.
std::vector<std::string> Answers(const TestPg& pg, const std::string& db) {
  const int port = UnusedPort();
  Service service(pg, Service::Options{.dbname = db, .port = port});
  std::vector<std::string> targets = {"/api/projects", "/api/statuses/", "/api/issues/",
                                      "/api/issues/?project=K7", "/api/issues/?project=k499"};
  for (int id : {1, 7, 500, kProjects}) targets.push_back("/api/projects/" + std::to_string(id));
  for (int id : {1, 5, kStatuses}) targets.push_back("/api/statuses/" + std::to_string(id));
  for (int id : {1, 3, 4000, kIssues}) targets.push_back("/api/issues/" + std::to_string(id));
  std::vector<std::string> answers;
  for (const std::string& target : targets) {
    const HttpResponse answer = Http("GET", target, "", {}, port);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body.substr(0, 200);
    answers.push_back(target + " " + std::to_string(answer.status) + " " + answer.body);
  }
  return answers;
}

TEST(UpgradeTest, AFullDatabaseOfTheFirstReleaseKeepsEveryRowAndEveryAnswer) {
  const TestPg pg = TestPg::FromEnv();
  const std::string upgraded = PerTestDatabase("upgrade_");
  const std::string fresh = upgraded + "_fresh";

  // The first release's schema, applied by today's tool from a folder of its files.
  TempDir first_release;
  for (const char* file : kFirstRelease) {
    std::filesystem::copy_file(RepoRoot() + "/db/migrations/" + file,
                               first_release.path() + "/" + file);
  }
  CreateDatabase(pg, upgraded, /*schema=*/false);
  ToolDir tool(pg, upgraded);
  ExitStatus old_schema = RunTool(tool.path(), {"migrate", "--dir", first_release.path()});
  ASSERT_EQ(old_schema.code, 0) << old_schema.err;
  RunSql(pg, upgraded, Fixture());
  const std::map<std::string, std::string> old_columns = ColumnsOf(pg, upgraded);
  const std::map<std::string, Rows> before = Contents(pg, upgraded, old_columns);
  ASSERT_EQ(before.at("issues").size(), static_cast<size_t>(kIssues));

  ExitStatus upgrade = RunTool(tool.path(), {"migrate", "--dir", RepoRoot() + "/db/migrations"});
  ASSERT_EQ(upgrade.code, 0) << upgrade.err;

  // Every table of the first release keeps every row and every value.
  const std::map<std::string, std::string> new_columns = ColumnsOf(pg, upgraded);
  for (const auto& [table, list] : old_columns) ASSERT_TRUE(new_columns.contains(table)) << table;
  const std::map<std::string, Rows> after = Contents(pg, upgraded, old_columns);
  for (const auto& [table, rows] : before) {
    EXPECT_EQ(after.at(table).size(), rows.size()) << table;
    EXPECT_TRUE(after.at(table) == rows) << table << " changed";
  }

  // The same data in a database made by today's migrations answers the same.
  CreateDatabase(pg, fresh);
  RunSql(pg, fresh, Fixture());
  const std::vector<std::string> upgraded_answers = Answers(pg, upgraded);
  const std::vector<std::string> fresh_answers = Answers(pg, fresh);
  ASSERT_EQ(upgraded_answers.size(), fresh_answers.size());
  for (size_t i = 0; i < fresh_answers.size(); ++i) {
    EXPECT_TRUE(upgraded_answers[i] == fresh_answers[i])
        << upgraded_answers[i].substr(0, 300) << "\nwhere a fresh database answers\n"
        << fresh_answers[i].substr(0, 300);
  }
  // New tables and columns are the same in both.
  EXPECT_EQ(new_columns, ColumnsOf(pg, fresh));
}

}  // namespace
}  // namespace tracker::testing
