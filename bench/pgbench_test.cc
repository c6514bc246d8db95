// The pgbench scripts of the benchmark against the statements that the service
// sends, so that the database's limit is measured on the service's own text.
//
// A script is comment lines ("--") and pgbench meta-commands ("\set ..."), then
// one statement ending in ";". Its variables (":name", and psql's ":'name'")
// stand where the service's text has $1, $2, ..., numbered in order of
// appearance, as pgbench -M prepared numbers them. A script whose first line
// starts "-- Baseline:" reads the same rows in another way than the service
// does; bench/README.md says why for each.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/repository/comment/statements.h"
#include "internal/repository/history/statements.h"
#include "internal/repository/issue/statements.h"
#include "internal/repository/project/statements.h"
#include "internal/repository/status/statements.h"
#include "internal/repository/user/statements.h"

namespace tracker::bench {
namespace {

const std::filesystem::path kBenchDir = TRACKER_BENCH_DIR;
constexpr std::string_view kBaselineMark = "-- Baseline:";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The statement of a script: its text after the leading comment and meta-command
// lines, without the final ";\n".
std::string StatementOf(const std::string& script) {
  size_t start = 0;
  while (start < script.size() && (script.compare(start, 2, "--") == 0 || script[start] == '\\')) {
    size_t end = script.find('\n', start);
    start = end == std::string::npos ? script.size() : end + 1;
  }
  std::string statement = script.substr(start);
  if (statement.ends_with(";\n")) statement.resize(statement.size() - 2);
  return statement;
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with each variable replaced by the next $n; "::" (a cast) stays.
std::string NumberVariables(std::string_view text) {
  std::string out;
  int next = 1;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != ':' || i + 1 == text.size()) {
      out += text[i++];
    } else if (text[i + 1] == ':') {
      out += "::";
      i += 2;
    } else if (text[i + 1] == '\'') {
      size_t close = text.find('\'', i + 2);
      out += "$" + std::to_string(next++);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (IsNameStart(text[i + 1])) {
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      out += "$" + std::to_string(next++);
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Each script that is a statement of the service, and that statement.
std::map<std::string, std::string> ServiceStatements() {
  return {
      {"projects.sql", std::string(repository::project::kFind)},
      {"statuses.sql", std::string(repository::status::kFind)},
      {"issues.sql", repository::issue::kFindIssues},
      {"issue_by_id.sql", repository::issue::kFindIssue},
      {"project_page.sql", repository::issue::kFindJoinedProjectIssuesAfter},
      {"project_rows_page.sql", repository::issue::kFindProjectIssueRowsAfter},
      {"login.sql", std::string(repository::user::kSelectCredential)},
      {"comments.sql", repository::comment::kFindComments},
      {"history.sql", std::string(repository::history::kFindHistoryPage)},
  };
}

TEST(PgbenchScripts, VariablesBecomeParametersInOrder) {
  const struct {
    std::string_view text, numbered;
  } cases[] = {
      {"where id = :id", "where id = $1"},
      {"id > :after and key = upper(:'key')", "id > $1 and key = upper($2)"},
      {"any(:ids3::int8[]) and x = :x_1", "any($1::int8[]) and x = $2"},
      {"select 1::int8", "select 1::int8"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberVariables(c.text), c.numbered) << c.text;
}

TEST(PgbenchScripts, AreTheServiceStatements) {
  for (const auto& [file, statement] : ServiceStatements()) {
    SCOPED_TRACE(file);
    const std::filesystem::path path = kBenchDir / "pgbench" / file;
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(NumberVariables(StatementOf(ReadFile(path))), statement);
  }
}

// A new script is either one of the service's statements above or a baseline
// that the README explains, in its list of baselines.
TEST(PgbenchScripts, AreCheckedOrBaselinesInTheReadme) {
  const std::string readme = ReadFile(kBenchDir / "README.md");
  const size_t section = readme.find("\n### Baselines\n");
  ASSERT_NE(section, std::string::npos) << "bench/README.md has no section \"### Baselines\"";
  const std::string baselines = readme.substr(section, readme.find("\n#", section + 1) - section);
  const std::map<std::string, std::string> statements = ServiceStatements();
  for (const auto& entry : std::filesystem::directory_iterator(kBenchDir / "pgbench")) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".sql")) continue;
    SCOPED_TRACE(file);
    const bool baseline = ReadFile(entry.path()).starts_with(kBaselineMark);
    EXPECT_TRUE(baseline || statements.contains(file))
        << "neither one of the service's statements nor marked \"" << kBaselineMark << "\"";
    if (baseline) {
      EXPECT_NE(baselines.find("`pgbench/" + file + "`"), std::string::npos)
          << "a baseline that bench/README.md's list of baselines does not name";
    }
  }
}

}  // namespace
}  // namespace tracker::bench
