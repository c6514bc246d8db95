// A backup of the development database and its restore, by scripts/backup.sh
// (make backup, make restore FILE=...), on a cluster of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/faults/cluster.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

// Each test gets a cluster and a backup directory of its own, so a restore can replace the whole
// database without touching another test's data.
class BackupTest : public ::testing::Test {
 protected:
  // Runs scripts/backup.sh with the arguments against the test's cluster.
  ExitStatus Script(std::vector<std::string> arguments) {
    // The interpreter and script go in front, so {"restore", file} runs as /bin/bash, the script
    // path, restore, file.
    arguments.insert(arguments.begin(), {"/bin/bash", RepoRoot() + "/scripts/backup.sh"});
    // These variables point the script at the test's cluster, backup directory and built binary
    // instead of the development ones.
    Process script(Process::Options{
        .argv = std::move(arguments),
        .set = {"DEV_PG_DIR=" + cluster_.pg().cluster_dir,
                "DEV_PG_PORT=" + std::to_string(cluster_.pg().port),
                "BACKUP_DIR=" + backups_.path(),
                "TRACKER_USER_BINARY=" + BuildDir() + "/cmd/tracker-user/tracker-user"}});
    return script.Wait(std::chrono::seconds(120));
  }

  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    return QuerySql(cluster_.pg(), OwnCluster::kDatabase, sql);
  }
  void Sql(const std::string& sql) { RunSql(cluster_.pg(), OwnCluster::kDatabase, sql); }

  // Every table with its row count and a digest of all its rows, and every
  // sequence with where it stands, one line each.
  std::string Contents() {
    std::string contents;
    // Sorting by name gives the listing a fixed order, so two results can be compared as plain
    // strings.
    for (const auto& relation :
         Rows("select c.relname, c.relkind from pg_class c join pg_namespace n on n.oid = "
              "c.relnamespace where n.nspname = 'public' and c.relkind in ('r', 'S') order by 1")) {
      const std::string& name = relation.at(0);
      // A sequence needs both values, since is_called decides whether last_value itself or the one
      // after it is handed out next. For a table, sorting the rows by their text makes the digest
      // independent of physical row order, which a restore may change. Aggregating no rows gives
      // null, hence the coalesce to an empty digest. Names are inserted unquoted, so they must be
      // valid as plain identifiers.
      const std::string sql =
          relation.at(1) == "S"
              ? "select last_value || ' ' || is_called from " + name
              : "select count(*) || ' ' || coalesce(md5(string_agg(t::text, E'\\n' order by "
                "t::text)), '') from " +
                    name + " t";
      contents += name + " " + Rows(sql).at(0).at(0) + "\n";
    }
    return contents;
  }

  static bool IsCustomDump(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic(5, '\0');
    // A missing file or one shorter than five bytes fails the read and counts as no dump.
    return in.read(magic.data(), 5) && magic == "PGDMP";
  }

  OwnCluster cluster_;
  TempDir backups_;
};

// The rows mix null with empty text, and include a tab, quotes, a backslash, dollar signs and
// non-ASCII characters, which a dump must carry through unchanged. The deleted issue leaves a gap
// in the ids, so the sequence can't be rebuilt from the row count.
TEST_F(BackupTest, RestoreOfABackupBringsBackEveryRowOfEveryTable) {
  Sql("insert into projects (name, description, key) values ('Alpha', 'first', 'ALP'), "
      "('Beta', null, 'BET');"
      "insert into statuses (name, description) values ('To do', ''), ('Done', 'ünïcode ✓');"
      "insert into issues (name, description, position, project_id, status_id) values "
      "('one', 'a\ttab', 0, 1, 1), ('two', null, 1, 1, 2), ('three', 'quote '' and \\', 0, 2, 1);"
      "insert into users (login, password_hash) values ('alice', '$argon2id$v=19$m=9216,t=4$x');"
      "delete from issues where name = 'two'");
  const std::string before = Contents();
  // Three issues went in and one was deleted; finding the count of 2 shows that the listing really
  // covers this table.
  ASSERT_NE(before.find("issues 2 "), std::string::npos) << before;

  const ExitStatus backup = Script({"backup"});
  ASSERT_EQ(backup.code, 0) << backup.err;
  const std::regex name(backups_.path() + R"(/tracker-\d{8}T\d{6}Z\.dump\n)");
  // The match covers the entire output, so the script may print nothing but the path and a
  // newline.
  ASSERT_TRUE(std::regex_match(backup.out, name)) << backup.out;
  // Drops the newline to leave a usable path.
  const std::string file = backup.out.substr(0, backup.out.size() - 1);
  EXPECT_TRUE(IsCustomDump(file));

  Sql("insert into projects (name, key) values ('Later', 'LAT');"
      "delete from issues where name = 'one';"
      "update statuses set name = 'Finished' where name = 'Done'");
  // Without a visible change here, the equality after the restore would hold even if the restore
  // did nothing.
  ASSERT_NE(Contents(), before);

  const ExitStatus restore = Script({"restore", file});
  ASSERT_EQ(restore.code, 0) << restore.err;
  EXPECT_EQ(Contents(), before);
  // The database as it was before goes to a backup of its own first, and the
  // migrations run after the restore.
  std::smatch saved;
  // The match results refer into restore.out, which must therefore outlive them.
  ASSERT_TRUE(std::regex_search(
      restore.out, saved, std::regex("the database as it was is in (\\S+-before-restore\\.dump)")))
      << restore.out;
  EXPECT_TRUE(IsCustomDump(saved[1]));
  EXPECT_NE(restore.out.find("no migration to apply\n"), std::string::npos) << restore.out;
  // A single distinct owner means that the restore left no table belonging to another role.
  EXPECT_EQ(Rows("select distinct tableowner from pg_tables where schemaname = 'public'"),
            (std::vector<std::vector<std::string>>{{"tracker"}}));
}

TEST_F(BackupTest, RestoreRefusesWhatIsNoDumpAndChangesNothing) {
  Sql("insert into projects (name, key) values ('Alpha', 'ALP')");
  const std::string before = Contents();
  // This file exists, so its case gets beyond the missing-file refusal and exercises the format
  // check.
  backups_.WriteFile("notes.txt", "not a dump");
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string err;
  };
  // A missing argument is a usage error with code 2, while an unusable file gives code 1.
  const Case cases[] = {
      {{"restore"}, 2, "usage: make restore FILE=backups/tracker-....dump\n"},
      {{"restore", backups_.path() + "/missing.dump"},
       1,
       "restore: no file " + backups_.path() + "/missing.dump\n"},
      {{"restore", backups_.path() + "/notes.txt"},
       1,
       "restore: " + backups_.path() + "/notes.txt is not a custom-format dump\n"},
  };
  for (const Case& c : cases) {
    const ExitStatus status = Script(c.arguments);
    EXPECT_EQ(status.code, c.code) << status.err;
    EXPECT_EQ(status.err, c.err);
  }
  EXPECT_EQ(Contents(), before);
}

}  // namespace
}  // namespace tracker::testing
