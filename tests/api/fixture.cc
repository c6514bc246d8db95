/*
 * Prepares a fresh database and a running service for each API test, and builds or takes apart the
 * JSON envelopes that the tests compare. SetUp names the database after the running test, creates
 * it, and only then starts the service on it, optionally behind PgBouncer. The output checks poll
 * what the service has printed, since its lines arrive in the background.
 */
#include "tests/api/fixture.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>

namespace tracker::testing {
namespace {

// "api_" and the test's suite and name in lower case, within PostgreSQL's
// 63 bytes for a name.
std::string DatabaseName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("api_") + info->test_suite_name() + "_" + info->name();
  for (char& c : name) {
    // The cast to unsigned char is needed because isalnum and tolower are undefined for negative
    // char values.
    c = std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c))
                                                    : '_';
  }
  return name.substr(0, 63);
}

bool HasLine(const std::string& output, const std::function<bool(const std::string&)>& matches) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (matches(line)) return true;
  }
  return false;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string Success(std::string_view data) {
  return "{\"status\":\"Success\",\"message\":null,\"data\":" + std::string(data) + "}\n";
}

std::string Failure(std::string_view message) {
  return "{\"status\":\"Error\",\"message\":\"" + Escaped(message) + "\",\"data\":null}\n";
}

std::string MessageOf(const HttpResponse& answer) {
  static const std::regex kEnvelope(
      R"re(^\{"status":"Error","message":"((?:[^"\\]|\\.)*)","data":null\}\n$)re");
  std::smatch match;
  // The whole body must match, final newline included; anything else gives an empty message.
  if (!std::regex_match(answer.body, match, kEnvelope)) return "";
  std::string message;
  const std::string escaped = match[1];
  for (size_t i = 0; i < escaped.size(); ++i) {
    // Skips the backslash and keeps the character after it, so \" becomes a plain quote.
    if (escaped[i] == '\\' && i + 1 < escaped.size()) ++i;
    message += escaped[i];
  }
  return message;
}

std::string WithoutCreated(std::string_view body) {
  static const std::regex kCreated(R"re("created":"[^"]*")re");
  return std::regex_replace(std::string(body), kCreated, R"("created":"T")");
}

void ApiTest::SetUp() {
  db_ = DatabaseName();
  CreateDatabase(pg_, db_);
  // Only this copy is redirected to PgBouncer; pg_ stays direct, so Sql and Rows bypass it.
  TestPg service_pg = pg_;
  if (std::getenv("TRACKER_TEST_VIA_PGBOUNCER") != nullptr) {
    bouncer_.emplace(pg_);
    service_pg = bouncer_->pg();
    RunSql(service_pg, db_, "select 1");  // PgBouncer passes statements on
  }
  service_.emplace(service_pg, Service::Options{.dbname = db_, .set = {"TZ=UTC"}});
}

bool ApiTest::PrintedPlainLine(std::string_view text) {
  return Eventually(
      [&] { return HasLine(Stdout(), [&](const std::string& line) { return line == text; }); });
}

bool ApiTest::PrintedDatedLine(std::string_view text) {
  static const std::regex kDate(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return Eventually([&] {
    return HasLine(Stderr(), [&](const std::string& line) {
      // The date, the time and their two spaces take 10 + 1 + 8 + 1 = 20 characters, so the size
      // check rules out extra text before `text`.
      return line.size() == 20 + text.size() && line.ends_with(text) &&
             std::regex_search(line, kDate);
    });
  });
}

}  // namespace tracker::testing
