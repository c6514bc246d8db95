#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/login/tool.h"
#include "tests/support/support.h"

namespace tracker::testing {

// A database of the test's own and the service on it with sign-in required
// (AUTH_REQUIRED=true unless `Environment()` says otherwise), on a port of its own.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override;
  virtual std::vector<std::string> Environment() const { return {"AUTH_REQUIRED=true"}; }
  virtual std::string ExtraConfig() const { return ""; }

  void AddUser(const std::string& login, const std::string& password);
  // A user of the role ("admin", "member" or "viewer").
  void AddUser(const std::string& login, const std::string& password, const std::string& role);
  ExitStatus Tool(std::vector<std::string> args, std::string input = "") {
    return RunTool(service_->workdir(), std::move(args), std::move(input));
  }

  // Another service on the same database and settings, on a port of its own.
  Service StartAnother(int port) const;

  HttpResponse Login(std::string_view login, std::string_view password);
  // The token of a successful sign-in; fails the test otherwise.
  std::string SignIn(std::string_view login, std::string_view password);
  // A request with `authorization` as the Authorization header when it is set.
  HttpResponse Call(std::string_view method, std::string_view target,
                    std::optional<std::string> authorization, std::string_view body = "",
                    int port = 0);
  HttpResponse Get(std::string_view target) { return Http("GET", target, "", {}, port_); }

  std::vector<std::vector<std::string>> Rows(std::string_view sql) {
    return QuerySql(pg_, db_, sql);
  }
  void Sql(std::string_view sql) { RunSql(pg_, db_, sql); }

  Service::Options Options(int port) const;

  TestPg pg_ = TestPg::FromEnv();
  const int port_ = UnusedPort();
  std::string db_;
  std::optional<Service> service_;
};

std::string LoginBody(std::string_view login, std::string_view password);

// The value of "key":"..." in a JSON text, empty when there is none.
std::string JsonText(std::string_view json, std::string_view key);

// The SHA-256 of the text as 64 lower-case hex digits, as the tables hold tokens.
std::string Sha256Hex(std::string_view text);

inline constexpr std::string_view kAuthenticationRequired =
    "{\"status\":\"Error\",\"message\":\"authentication required\",\"data\":null}\n";

void ExpectAuthenticationRequired(const HttpResponse& answer, std::string_view what);

// Revocations made elsewhere (the tool, another instance) reach a service
// within the time that a checked token is trusted (5 s). Calls until the token
// is refused; every answer that let it through must have been asked for
// before that time ran out.
void ExpectRefusedWithinFiveSeconds(const std::string& token,
                                    std::chrono::steady_clock::time_point revoked,
                                    const std::function<HttpResponse()>& call);

}  // namespace tracker::testing
