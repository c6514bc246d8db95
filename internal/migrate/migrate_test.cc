// Migrations against databases of the test run's PostgreSQL.
#include "internal/migrate/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace tracker::migrate {
namespace {

using testing::QuerySql;
using testing::RepoRoot;
using testing::RunSql;
using testing::TempDir;
using testing::TestPg;

// Runs ReadDirectory and Apply against a real PostgreSQL and compares what they return with what
// the database then holds. Each database test works in a database of its own, named after the test
// and created without the schema, so a table is there only if a migration or the test itself made
// it. Run chains the two calls and collects the files that Apply reports, so one value tells what
// was applied or why the run stopped. The directory tests at the end need no database and check
// only which sets of files are refused.
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::CreateDatabase(pg_, db_, /*schema=*/false); }

  // The files applied by one run over `dir`, or the run's error.
  Result<std::vector<std::string>> Run(const std::string& dir) {
    auto migrations = ReadDirectory(dir);
    if (!migrations) return std::unexpected(migrations.error());
    std::vector<std::string> files;
    auto applied = Apply(pg_.ConnString(db_), *migrations,
                         [&files](const Migration& one) { files.push_back(one.file); });
    // A failing run drops the names gathered so far, so the tests of a failure look at the tables
    // and at schema_migrations to see what stayed.
    if (!applied) return std::unexpected(applied.error());
    return files;
  }

  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    return QuerySql(pg_, db_, sql);
  }

  // to_regclass gives NULL for an unknown name instead of an error, so there is a row to read
  // either way; a true boolean arrives as the text "t". The name goes between quotes as it is and
  // must hold none itself.
  bool TableExists(const std::string& name) {
    return Query("select to_regclass('" + name + "') is not null")[0][0] == "t";
  }

  TestPg pg_ = TestPg::FromEnv();
  // PostgreSQL cuts identifiers at 63 bytes by default, so the name is cut here first and stays
  // the same in every call. The prefix takes 8 characters: a test name of 60 makes 68 and loses
  // its last 5. Tests must therefore differ within their first 55 characters.
  const std::string db_ =
      ("migrate_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
          .substr(0, 63);
};

const std::string kRepoMigrations = RepoRoot() + "/db/migrations";

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(MigrateTest, FreshDatabaseGetsEveryMigrationOnceAndTheRunAfterDoesNothing) {
  auto migrations = ReadDirectory(kRepoMigrations);
  ASSERT_TRUE(migrations) << migrations.error().message;
  std::vector<std::string> files;
  for (const Migration& migration : *migrations) files.push_back(migration.file);
  // front() needs no check for emptiness: ReadDirectory fails on a directory without migrations,
  // which the assertion above has caught.
  ASSERT_EQ(files.front(), "0001_initial.sql");

  auto first = Run(kRepoMigrations);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, files);
  for (const char* table : {"projects", "statuses", "issues", "users"}) {
    EXPECT_TRUE(TableExists(table)) << table;
  }
  const auto recorded = Query("select version, file, checksum, applied_at from schema_migrations");
  // The sizes must agree before the loop, which indexes both lists with one counter.
  ASSERT_EQ(recorded.size(), migrations->size());
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i][0], std::to_string((*migrations)[i].version));
    EXPECT_EQ(recorded[i][1], (*migrations)[i].file);
    EXPECT_EQ(recorded[i][2], (*migrations)[i].checksum);
    // SHA-256 gives 32 bytes, which are 64 hex digits.
    EXPECT_EQ(recorded[i][2].size(), 64u);
  }

  auto second = Run(kRepoMigrations);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->empty());
  // applied_at is compared too, so a second run that wrote the same records again would show by
  // its new times.
  EXPECT_EQ(Query("select version, file, checksum, applied_at from schema_migrations"), recorded);
}

TEST_F(MigrateTest, AdoptsADatabaseMadeBeforeMigrationsWithEveryRow) {
  // What loading the schema file by hand made: the first migration's tables, unrecorded.
  RunSql(pg_, db_, ReadText(kRepoMigrations + "/0001_initial.sql"));
  // The ids are left to the tables: in a fresh database the two projects and the two statuses get
  // 1 and 2, which the issues then refer to.
  RunSql(pg_, db_,
         "insert into projects (name, description, key) values ('Alpha', 'a', 'ALP'), "
         "('Beta', null, 'BET');"
         "insert into statuses (name, description) values ('To do', ''), ('Done', 'd');"
         "insert into issues (name, description, position, project_id, status_id) values "
         "('one', '', 0, 1, 1), ('two', 'x', 1, 2, 2);"
         "insert into users (login, password_hash) values ('alice', 'hash');");
  // The first migration's columns: later migrations add columns of their own.
  const std::string everything =
      "select (select json_agg(json_build_array(id, name, description, key) order by id)"
      " from projects)::text,"
      " (select json_agg(json_build_array(id, name, description, position) order by id)"
      " from statuses)::text,"
      " (select json_agg(json_build_array(id, name, description, position, created, project_id,"
      " status_id) order by id) from issues)::text,"
      " (select json_agg(json_build_array(id, login, password_hash) order by id) from users)::text";
  // One row of four JSON texts, each ordered by id, so the comparison does not depend on the order
  // in which the tables return their rows.
  const auto before = Query(everything);

  auto adopted = Run(kRepoMigrations);
  ASSERT_TRUE(adopted) << adopted.error().message;
  ASSERT_FALSE(adopted->empty());
  // The first file counts as not yet applied, since nothing recorded it. It therefore has to run
  // over tables that already exist and leave their rows alone.
  EXPECT_EQ(adopted->front(), "0001_initial.sql");
  EXPECT_EQ(Query(everything), before);
  // The identities and the position sequence go on where they were.
  RunSql(pg_, db_,
         "insert into projects (name, key) values ('Gamma', 'GAM');"
         "insert into statuses (name) values ('Later')");
  // Two projects and two statuses came before, so the third of each gets 3.
  EXPECT_EQ(Query("select max(id) from projects")[0][0], "3");
  EXPECT_EQ(Query("select position from statuses where name = 'Later'")[0][0], "3");
}

TEST_F(MigrateTest, AChangedOrMissingAppliedFileStopsTheRunBeforeAnyOtherIsApplied) {
  TempDir dir;
  dir.WriteFile("0001_first.sql", "create table first (id integer);");
  dir.WriteFile("0002_second.sql", "create table second (id integer);");
  ASSERT_TRUE(Run(dir.path()));
  // A pending migration gives both refused runs below something to apply; that its table is absent
  // at the end shows the check came first.
  dir.WriteFile("0003_third.sql", "create table third (id integer);");

  // Only a trailing space is added: the SQL does the same, but the bytes and so the checksum
  // differ.
  dir.WriteFile("0001_first.sql", "create table first (id integer); ");
  auto changed = Run(dir.path());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "migration 0001_first.sql was changed after it was applied");

  // The original bytes bring back the recorded checksum, so the missing second file is the only
  // reason left to refuse.
  dir.WriteFile("0001_first.sql", "create table first (id integer);");
  std::filesystem::remove(dir.path() + "/0002_second.sql");
  auto missing = Run(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "migration 0002_second.sql is applied but its file is missing");
  EXPECT_FALSE(TableExists("third"));
}

TEST_F(MigrateTest, AFailingMigrationIsRolledBackAloneAndTheNextRunGoesOnFromIt) {
  TempDir dir;
  dir.WriteFile("0001_first.sql", "create table first (id integer);");
  // The first statement succeeds and the second fails, so the absence of the table shows that the
  // whole file was rolled back.
  dir.WriteFile("0002_second.sql",
                "create table second (id integer);\ninsert into nowhere values (1);");
  dir.WriteFile("0003_third.sql", "create table third (id integer);");

  auto failed = Run(dir.path());
  ASSERT_FALSE(failed);
  // Only the start is compared, as the server's error text may go on after it.
  EXPECT_TRUE(failed.error().message.starts_with(
      "migration 0002_second.sql failed: ERROR:  relation \"nowhere\" does not exist"))
      << failed.error().message;
  EXPECT_TRUE(TableExists("first"));
  EXPECT_FALSE(TableExists("second"));
  EXPECT_FALSE(TableExists("third"));
  EXPECT_EQ(Query("select file from schema_migrations"),
            (std::vector<std::vector<std::string>>{{"0001_first.sql"}}));

  // The failed file was never recorded, so its new text is not held against an old checksum.
  dir.WriteFile("0002_second.sql", "create table second (id integer);");
  auto mended = Run(dir.path());
  ASSERT_TRUE(mended) << mended.error().message;
  EXPECT_EQ(*mended, (std::vector<std::string>{"0002_second.sql", "0003_third.sql"}));
}

// The SQL is valid in itself. After its commit, the record in schema_migrations could no longer
// share one transaction with the file's changes.
TEST_F(MigrateTest, AFileThatEndsItsTransactionIsRefused) {
  TempDir dir;
  dir.WriteFile("0001_first.sql", "create table first (id integer); commit;");
  auto refused = Run(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "migration 0001_first.sql failed: the file ends the transaction it runs in");
  EXPECT_TRUE(Query("select file from schema_migrations").empty());
}

TEST_F(MigrateTest, ConcurrentRunsTakeTurns) {
  constexpr int kRuns = 4;
  // Sized before the threads start, so the references they hold stay valid, and each thread writes
  // an element of its own.
  std::vector<Result<std::vector<std::string>>> outcomes(kRuns);
  std::vector<std::thread> runs;
  for (auto& outcome : outcomes) {
    runs.emplace_back([this, &outcome] { outcome = Run(kRepoMigrations); });
  }
  for (std::thread& run : runs) run.join();
  std::size_t applied = 0;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error().message;
    applied += outcome->size();
  }
  // The runs may share out the migrations in any way, such as all to one and none to the other
  // three; a migration applied twice would make the sum too large.
  EXPECT_EQ(applied, ReadDirectory(kRepoMigrations)->size());
}

// The name becomes the end of the generated test's name, so it may hold only letters, digits and
// underscores.
struct DirectoryCase {
  std::string name;
  std::vector<std::string> files;
  std::string error;  // with DIR for the directory
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// bytes of the struct.
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class DirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryTest, RefusesWhatCannotBeOrdered) {
  TempDir dir;
  for (const std::string& file : GetParam().files) dir.WriteFile(file, "select 1;");
  auto migrations = ReadDirectory(dir.path());
  ASSERT_FALSE(migrations);
  std::string error = GetParam().error;
  // The temporary path is known only at run time, so it replaces the placeholder here; a message
  // without DIR is compared as it stands.
  if (auto at = error.find("DIR"); at != std::string::npos) error.replace(at, 3, dir.path());
  EXPECT_EQ(migrations.error().message, error);
}

// README.md is not an .sql file, so that directory counts as empty. 0002_b.sql and 2_a.sql both
// have version 2, since leading zeros do not change the number.
INSTANTIATE_TEST_SUITE_P(
    Migrate, DirectoryTest,
    ::testing::Values(
        DirectoryCase{"Empty", {"README.md"}, "no migrations in DIR"},
        DirectoryCase{"NoNumber",
                      {"0001_first.sql", "initial.sql"},
                      "migration initial.sql is not named NNNN_name.sql"},
        DirectoryCase{"NoName", {"0002_.sql"}, "migration 0002_.sql is not named NNNN_name.sql"},
        DirectoryCase{"SameNumber",
                      {"0002_b.sql", "2_a.sql"},
                      "migrations 0002_b.sql and 2_a.sql have the same number"}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

// Only the text up to the colon is fixed here; the reason after it is left open.
TEST(MigrateDirectoryTest, MissingDirectoryIsNamed) {
  auto migrations = ReadDirectory("/nonexistent/migrations");
  ASSERT_FALSE(migrations);
  EXPECT_TRUE(migrations.error().message.starts_with(
      "cannot read the migrations in /nonexistent/migrations: "))
      << migrations.error().message;
}

}  // namespace
}  // namespace tracker::migrate
