/*
 * Gives each test a fresh database with the service running on it, then drives sign-in over HTTP.
 * SetUp names the database first, because the settings built for this service, and for a second
 * one on another port, read that name. A login answer passes from Login through SignIn to
 * JsonText, and the token found there is what a test hands to Call.
 */
#include "tests/auth/fixture.h"

namespace tracker::testing {

// Neither value is escaped, so both must be free of quotes and backslashes.
std::string LoginBody(std::string_view login, std::string_view password) {
  return "{\"login\":\"" + std::string(login) + "\",\"password\":\"" + std::string(password) +
         "\"}";
}

std::string JsonText(std::string_view json, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\":\"";
  const size_t start = json.find(marker);
  if (start == std::string_view::npos) return "";
  const size_t begin = start + marker.size();
  const size_t end = json.find('"', begin);
  // For {"access_token":"abc"} the marker is 16 long and found at 1, so the value runs from 17 up
  // to the quote at 20.
  return std::string(json.substr(begin, end - begin));
}

void SignInTest::SetUp() {
  db_ = PerTestDatabase("auth_");
  CreateDatabase(pg_, db_);
  service_.emplace(pg_, Options(port_));
}

Service::Options SignInTest::Options(int port) const {
  const std::string config = "app_name: test\ndatabase:\n  host: " + pg_.host + "\n  port: \"" +
                             std::to_string(pg_.port) + "\"\n  user: " + pg_.user +
                             "\n  password: \"" + pg_.password + "\"\n  name: " + db_ + "\n" +
                             ExtraConfig();
  std::vector<std::string> set = Environment();
  set.push_back("LISTEN=127.0.0.1:" + std::to_string(port));
  return Service::Options{.dbname = db_, .set = set, .config_yaml = config, .port = port};
}

Service SignInTest::StartAnother(int port) const { return Service(pg_, Options(port)); }

void SignInTest::AddUser(const std::string& login, const std::string& password) {
  ExitStatus added = Tool({"add", login}, password + "\n");
  ASSERT_EQ(added.code, 0) << added.err;
}

HttpResponse SignInTest::Login(std::string_view login, std::string_view password) {
  return Http("POST", "/api/login", LoginBody(login, password),
              {{"Content-Type", "application/json"}}, port_);
}

std::string SignInTest::SignIn(std::string_view login, std::string_view password) {
  HttpResponse answer = Login(login, password);
  // An ASSERT cannot be used in a function that returns a value, so after a failure the caller
  // still gets a string, possibly empty.
  EXPECT_EQ(answer.status, 201) << answer.body;
  return JsonText(answer.body, "access_token");
}

HttpResponse SignInTest::Call(std::string_view method, std::string_view target,
                              std::optional<std::string> authorization, std::string_view body,
                              int port) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  // The value is sent exactly as given, with no scheme added; an empty string still sends the
  // header.
  if (authorization) headers.emplace_back("Authorization", *authorization);
  return Http(method, target, body, headers, port == 0 ? port_ : port);
}

}  // namespace tracker::testing
