#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pgbouncer.h"
#include "tests/support/support.h"

namespace tracker::testing {

// The envelope of a successful answer around its encoded data.
std::string Success(std::string_view data);
// The envelope of a failed answer with its message (quotes and backslashes
// escaped here).
std::string Failure(std::string_view message);

// The decoded message of an envelope error answer, empty for anything else.
std::string MessageOf(const HttpResponse& answer);

// Every answer's "created" value replaced by "T", so that whole answers compare.
std::string WithoutCreated(std::string_view body);

// A database of the test's own with the schema loaded, and the service on it in
// UTC; with TRACKER_TEST_VIA_PGBOUNCER set, the service reaches the database
// through PgBouncer. Tests that use it hold the CTest resource lock "port3000".
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override;

  HttpResponse Get(std::string_view target) { return Http("GET", target); }
  HttpResponse Post(std::string_view target, std::string_view body) {
    return Http("POST", target, body, {{"Content-Type", "application/json"}});
  }
  HttpResponse Put(std::string_view target, std::string_view body) {
    return Http("PUT", target, body, {{"Content-Type", "application/json"}});
  }
  HttpResponse Delete(std::string_view target) { return Http("DELETE", target); }

  void Sql(std::string_view sql) { RunSql(pg_, db_, sql); }
  std::vector<std::vector<std::string>> Rows(std::string_view sql) {
    return QuerySql(pg_, db_, sql);
  }

  // True once the service has written this whole line to standard output, or a
  // line of standard error that is a local date and time followed by `text`.
  // Waits a little: the lines are read from the service's pipes in the background.
  bool PrintedPlainLine(std::string_view text);
  bool PrintedDatedLine(std::string_view text);
  // The lines written so far.
  std::string Stdout() { return service_->process().Stdout(); }
  std::string Stderr() { return service_->process().Stderr(); }

  TestPg pg_ = TestPg::FromEnv();
  std::string db_;
  std::optional<PgBouncer> bouncer_;
  std::optional<Service> service_;
};

}  // namespace tracker::testing
