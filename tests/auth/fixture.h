#pragma once

#include <gtest/gtest.h>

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

}  // namespace tracker::testing
