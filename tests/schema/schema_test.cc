// The migrated schema on the test run's PostgreSQL, read through the issue
// repository: the joined reads name project_id and status_id without a table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/database/test_helpers.h"
#include "internal/repository/issue/issue.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

namespace asio = boost::asio;
using repository::issue::Repository;

struct ExtraColumnCase {
  std::string name;
  std::string table;
  std::string column;
  std::string error;  // empty: both reads still work
};

void PrintTo(const ExtraColumnCase& c, std::ostream* os) { *os << c.name; }

// "ok" and the ids of the list and of issue 1, or the errors of the reads.
asio::awaitable<std::string> ReadBoth(std::shared_ptr<Repository> issues, Context ctx) {
  std::string outcome;
  auto all = co_await issues->Find(ctx);
  outcome += all ? "list of " + std::to_string(all->size()) : all.error().message;
  auto one = co_await issues->FindOne(ctx, 1);
  outcome += " | ";
  outcome += one ? "issue " + std::to_string(one->ID) : one.error().message;
  co_return outcome;
}

class ExtraColumnTest : public ::testing::TestWithParam<ExtraColumnCase> {};

TEST_P(ExtraColumnTest, DecidesWhetherTheIssueReadsWork) {
  const ExtraColumnCase& c = GetParam();
  const TestPg pg = TestPg::FromEnv();
  const std::string dbname = "schema_" + c.name;
  CreateDatabase(pg, dbname);
  RunSql(pg, dbname,
         "insert into projects (name, description, key) values ('Board', '', 'BOARD');"
         "insert into statuses (name, description) values ('To do', '');"
         "insert into issues (name, description, position, project_id, status_id) "
         "values ('a', '', 0, 1, 1);"
         "alter table " +
             c.table + " add column " + c.column + " integer");

  database::TestPool db(pg.ConnString(dbname));
  const std::string outcome =
      database::RunToEnd(db.io, ReadBoth(repository::issue::NewRepository(db.pool), db.ctx));
  EXPECT_EQ(outcome, c.error.empty() ? "list of 1 | issue 1" : c.error + " | " + c.error);
}

const std::string kAmbiguousStatusId =
    "ERROR: column reference \"status_id\" is ambiguous (SQLSTATE 42702)";

INSTANTIATE_TEST_SUITE_P(
    Schema, ExtraColumnTest,
    ::testing::Values(
        ExtraColumnCase{"status_id_in_projects", "projects", "status_id", kAmbiguousStatusId},
        ExtraColumnCase{"status_id_in_statuses", "statuses", "status_id", kAmbiguousStatusId},
        // The first join does not see statuses yet, and the second names no project_id.
        ExtraColumnCase{"project_id_in_statuses", "statuses", "project_id", ""}),
    [](const ::testing::TestParamInfo<ExtraColumnCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tracker::testing
