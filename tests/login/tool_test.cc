// The tracker-user admin tool against a real database.
#include "tests/login/tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {
namespace {

// Runs the tool as a separate process against a real database and checks its exit status, its
// output and what it left in the tables. The fixture pairs a database named after the running test
// with a working directory whose configuration points at it, and Tool() runs a command there with
// piped input. Stored rows and hashes are then read directly, so a success message alone does not
// pass. Exit status 0 means done, 1 a refused or failed command and 2 wrong usage. The password
// prompts are tested on a pseudo-terminal instead of a pipe.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateDatabase(pg_, db_); }

  // With the default input the pipe holds nothing, so a command that reads a password meets the
  // end of input at once.
  ExitStatus Tool(std::vector<std::string> args, std::string input = "") {
    return RunTool(dir_.path(), std::move(args), std::move(input));
  }

  TestPg pg_ = TestPg::FromEnv();
  const std::string db_ = PerTestDatabase("login_tool_");
  // Must stay below pg_ and db_: members are initialized in declaration order and this one is
  // built from both.
  ToolDir dir_{pg_, db_};
};

TEST_F(ToolTest, AddStoresAHashThatVerifiesTheFirstLineOfInput) {
  // The password ends before the line ending, and the carriage return belongs to that ending:
  // "first line\r\nsecond line\n" gives "first line". The checks at the end try the other two
  // readings, with the "\r" kept and with the second line.
  ExitStatus added = Tool({"add", "alice"}, "first line\r\nsecond line\n");
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, "user \"alice\" added\n");
  EXPECT_EQ(added.err, "");

  auto stored = QuerySql(pg_, db_, "select password_hash from users where login = 'alice'");
  ASSERT_EQ(stored.size(), 1u);
  // Argon2id with 9 MiB, four passes, one lane.
  EXPECT_TRUE(stored[0][0].starts_with("$argon2id$v=19$m=9216,t=4,p=1$")) << stored[0][0];
  EXPECT_EQ(stored[0][0].find("first line"), std::string::npos);
  EXPECT_TRUE(StoredHashVerifies(pg_, db_, "alice", "first line"));
  EXPECT_FALSE(StoredHashVerifies(pg_, db_, "alice", "first line\r"));
  EXPECT_FALSE(StoredHashVerifies(pg_, db_, "alice", "second line"));
}

TEST_F(ToolTest, AddTakesADisplayNameThatDefaultsToTheLogin) {
  // Blanks around the name are trimmed before it is stored, while those inside it stay.
  ExitStatus named = Tool({"add", "alice", "--name", " Alice Liddell "}, "pw\n");
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(named.out, "user \"alice\" added\n");
  ASSERT_EQ(Tool({"add", "bob"}, "pw\n").code, 0);
  // A name of blanks only is empty once trimmed, and is refused with status 1. An empty argument
  // to --name counts as wrong usage instead and exits with 2.
  ExitStatus blank = Tool({"add", "carl", "--name", " "}, "pw\n");
  EXPECT_EQ(blank.code, 1);
  EXPECT_EQ(blank.err, "tracker-user: name must not be empty\n");
  // Without --name the column stays null, which coalesce makes visible as "(none)" and distinct
  // from an empty string. The missing third row shows that the refused add stored nothing.
  EXPECT_EQ(QuerySql(pg_, db_, "select login, coalesce(name, '(none)') from users order by id"),
            (std::vector<std::vector<std::string>>{{"alice", "Alice Liddell"}, {"bob", "(none)"}}));
}

TEST_F(ToolTest, PasswdChangesWhatVerifies) {
  ASSERT_EQ(Tool({"add", "bob"}, "old password\n").code, 0);
  ExitStatus changed = Tool({"passwd", "bob"}, "new password\n");
  EXPECT_EQ(changed.code, 0) << changed.err;
  EXPECT_EQ(changed.out, "password of user \"bob\" changed\n");
  EXPECT_TRUE(StoredHashVerifies(pg_, db_, "bob", "new password"));
  EXPECT_FALSE(StoredHashVerifies(pg_, db_, "bob", "old password"));
}

TEST_F(ToolTest, ListShowsTheLoginsAndRemoveTakesOneAway) {
  for (std::string login : {"carol", "dave", "erin"}) {
    ASSERT_EQ(Tool({"add", login}, "pw\n").code, 0);
  }
  EXPECT_EQ(Tool({"list"}).out, "carol\ndave\nerin\n");

  ExitStatus removed = Tool({"remove", "dave"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "user \"dave\" removed\n");
  ExitStatus listed = Tool({"list"});
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out, "carol\nerin\n");
  // Read from the table as well, so that the removal does not rest on the tool's own listing.
  EXPECT_EQ(StoredLogins(pg_, db_), (std::vector<std::string>{"carol", "erin"}));
}

TEST_F(ToolTest, ListOfNoUsersIsEmpty) {
  ExitStatus listed = Tool({"list"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
}

TEST_F(ToolTest, RefusalsExplainThemselvesAndChangeNothing) {
  ASSERT_EQ(Tool({"add", "frank"}, "pw\n").code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  // Input "" ends before any line, while "\n" is a line with nothing on it; both count as an empty
  // password. Each case needs at least two arguments, because the failure message reads args[1].
  const Case cases[] = {
      {{"add", "frank"}, "other\n", "tracker-user: user \"frank\" already exists\n"},
      {{"add", "grace"}, "", "tracker-user: password is empty\n"},
      {{"add", "grace"}, "\n", "tracker-user: password is empty\n"},
      {{"passwd", "grace"}, "pw\n", "tracker-user: user \"grace\" does not exist\n"},
      {{"passwd", "frank"}, "\n", "tracker-user: password is empty\n"},
      {{"remove", "grace"}, "", "tracker-user: user \"grace\" does not exist\n"},
  };
  for (const Case& c : cases) {
    ExitStatus status = Tool(c.args, c.input);
    EXPECT_EQ(status.code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(status.err, c.err);
    EXPECT_EQ(status.out, "");
  }
  EXPECT_EQ(StoredLogins(pg_, db_), std::vector<std::string>{"frank"});
  // The refused add offered "other" for the same login and the refused passwd a blank line, so the
  // first password still verifying shows that neither replaced the hash.
  EXPECT_TRUE(StoredHashVerifies(pg_, db_, "frank", "pw"));
}

TEST_F(ToolTest, WrongUsageShowsTheUsageAndExitsWithTwo) {
  // These fail on the form of the command line: no command, a missing or empty value, an extra
  // argument, an unknown option or an unknown command.
  const std::vector<std::string> cases[] = {
      {},
      {"add"},
      {"add", ""},
      {"add", "a", "b"},
      {"add", "a", "--name"},
      {"add", "a", "--name", ""},
      {"add", "a", "--nick", "x"},
      {"list", "a"},
      {"rename", "a"},
      {"-x"},
      {"migrate", "--dir"},
      {"migrate", "db"},
      {"migrate", "--dir", ""},
  };
  for (const auto& args : cases) {
    ExitStatus status = Tool(args);
    EXPECT_EQ(status.code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(status.err.find("usage: tracker-user"), std::string::npos) << status.err;
    EXPECT_EQ(status.out, "");
  }
  EXPECT_TRUE(StoredLogins(pg_, db_).empty());
}

TEST_F(ToolTest, HelpPrintsTheUsage) {
  ExitStatus help = Tool({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: tracker-user")) << help.out;
  for (std::string_view command :
       {"add LOGIN", "passwd LOGIN", "remove LOGIN", "list", "migrate [--dir DIR]"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  EXPECT_EQ(help.err, "");
}

TEST_F(ToolTest, UnreachableDatabaseFailsWithoutShowingThePassword) {
  const std::string wrong_password = "not-the-password-Zx81";
  // A second directory for the same database, differing only in the password. The test needs a
  // server that checks passwords, since otherwise the list command would succeed.
  ToolDir wrong(pg_, db_, wrong_password);
  // The element type is spelled out because a range-for cannot deduce it from nested braces.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"add", "henry"},
        std::vector<std::string>{"remove", "henry"},
        std::vector<std::string>{"migrate", "--dir", RepoRoot() + "/db/migrations"}}) {
    // Calls RunTool directly, since Tool() would use the fixture's directory with the working
    // password.
    ExitStatus status = RunTool(wrong.path(), args, "pw\n");
    EXPECT_EQ(status.code, 1) << args[0];
    EXPECT_TRUE(status.err.starts_with(
        "tracker-user: failed to connect to `user=tracker database=" + db_ + "`"))
        << status.err;
    EXPECT_EQ(status.err.find(wrong_password), std::string::npos);
    EXPECT_EQ(status.out, "");
  }
}

TEST_F(ToolTest, MigrateReportsWhatItAppliesAndRefusesAChangedFile) {
  // SetUp has already made this database with the schema. Here it is made again without it, so
  // that migrate starts with nothing applied.
  CreateDatabase(pg_, db_, /*schema=*/false);
  TempDir migrations;
  migrations.WriteFile("0001_first.sql", "create table first (id integer);");
  migrations.WriteFile("0002_second.sql", "create table second (id integer);");
  const std::vector<std::string> migrate = {"migrate", "--dir", migrations.path()};

  ExitStatus fresh = Tool(migrate);
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "applied 0001_first.sql\napplied 0002_second.sql\n");
  EXPECT_EQ(fresh.err, "");
  ExitStatus again = Tool(migrate);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "no migration to apply\n");

  // Changes a file already applied and adds a new one after it, so the next run has both a reason
  // to refuse and something left to apply.
  migrations.WriteFile("0002_second.sql", "create table second (id bigint);");
  migrations.WriteFile("0003_third.sql", "create table third (id integer);");
  ExitStatus changed = Tool(migrate);
  EXPECT_EQ(changed.code, 1);
  EXPECT_EQ(changed.err,
            "tracker-user: migration 0002_second.sql was changed after it was applied\n");
  EXPECT_EQ(changed.out, "");
  // to_regclass gives null for a table that does not exist, so "t" means the third migration was
  // not run: the changed file stops the whole run, not just its own step.
  EXPECT_EQ(QuerySql(pg_, db_, "select to_regclass('third') is null")[0][0], "t");
}

TEST_F(ToolTest, OnATerminalThePasswordIsAskedTwiceWithoutEcho) {
  const std::string password = "Tty-Secret-42";
  // The newline stands for the Enter key. Each answer is typed only once its prompt has appeared.
  TerminalRun run = RunToolOnTerminal(dir_.path(), {"add", "ivy"},
                                      {{"New password for \"ivy\": ", password + "\n"},
                                       {"Repeat the password: ", password + "\n"}});
  EXPECT_EQ(run.code, 0) << run.screen;
  EXPECT_NE(run.screen.find("user \"ivy\" added"), std::string::npos) << run.screen;
  // The screen holds whatever the terminal echoed, so the password missing from it shows that echo
  // was off at both prompts.
  EXPECT_EQ(run.screen.find(password), std::string::npos) << run.screen;
  EXPECT_TRUE(StoredHashVerifies(pg_, db_, "ivy", password));
}

TEST_F(ToolTest, OnATerminalDifferentAnswersAddNobody) {
  TerminalRun run = RunToolOnTerminal(
      dir_.path(), {"add", "jack"},
      {{"New password for \"jack\": ", "one\n"}, {"Repeat the password: ", "two\n"}});
  // A run that did not exit normally would give -1 here, so 1 also shows that the tool ended by
  // itself.
  EXPECT_EQ(run.code, 1) << run.screen;
  EXPECT_NE(run.screen.find("tracker-user: the passwords do not match"), std::string::npos)
      << run.screen;
  EXPECT_TRUE(StoredLogins(pg_, db_).empty());
}

}  // namespace
}  // namespace tracker::testing
