/*
 * Runs the service under test against a database made for each test and gives the tests their
 * helpers for talking to it. SetUp creates the database, then starts the service from a YAML text
 * and environment settings that subclasses can change. Users are added through the command-line
 * tool, whereas sign-ins and other calls go over HTTP to the test's port. The free functions read
 * tokens out of answers, hash them as the sessions table does and check refusals.
 */
#include "tests/auth/fixture.h"

#include <sodium.h>

#include <thread>

namespace tracker::testing {

std::string LoginBody(std::string_view login, std::string_view password) {
  return "{\"login\":\"" + std::string(login) + "\",\"password\":\"" + std::string(password) +
         "\"}";
}

// A plain text search, not a parser: it takes the first match at any depth, wants no space after
// the colon and stops at the next quote, even an escaped one. From {"data":{"login":"bob"}} the
// key "login" gives bob; a number or null gives "".
std::string JsonText(std::string_view json, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\":\"";
  const size_t start = json.find(marker);
  if (start == std::string_view::npos) return "";
  const size_t begin = start + marker.size();
  const size_t end = json.find('"', begin);
  return std::string(json.substr(begin, end - begin));
}

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two digits a byte and the closing zero: 32 * 2 + 1 = 65.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

void ExpectAuthenticationRequired(const HttpResponse& answer, std::string_view what) {
  EXPECT_EQ(answer.status, 401) << what;
  EXPECT_EQ(answer.body, kAuthenticationRequired) << what;
  EXPECT_EQ(answer.Header("WWW-Authenticate"), "Bearer") << what;
}

void ExpectRefusedWithinFiveSeconds(const std::string& token,
                                    std::chrono::steady_clock::time_point revoked,
                                    const std::function<HttpResponse()>& call) {
  // This deadline merely ends the loop if the token is never refused. The five-second rule is
  // checked on each answer below.
  const auto deadline = revoked + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Taken before the call, so a slow answer to a request sent in time does not count as late.
    const auto asked = std::chrono::steady_clock::now();
    HttpResponse answer = call();
    if (answer.status == 401) {
      ExpectAuthenticationRequired(answer, token);
      return;
    }
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_LT(asked - revoked, std::chrono::seconds(5)) << "a revoked token was let through";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the revoked token was never refused";
}

// The name must be set before Options() writes it into the configuration. Calling the virtual
// hooks here and not in a constructor lets the overrides of subclasses take effect.
void SignInTest::SetUp() {
  db_ = PerTestDatabase("auth_");
  CreateDatabase(pg_, db_);
  service_.emplace(pg_, Options(port_));
}

Service::Options SignInTest::Options(int port) const {
  // The text of ExtraConfig() comes last and starts at the left margin, so it must be whole
  // top-level YAML sections.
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
  // A failed ASSERT leaves just this helper; the calling test runs on.
  ASSERT_EQ(added.code, 0) << added.err;
}

void SignInTest::AddUser(const std::string& login, const std::string& password,
                         const std::string& role) {
  ExitStatus added = Tool({"add", login, "--role", role}, password + "\n");
  ASSERT_EQ(added.code, 0) << added.err;
}

HttpResponse SignInTest::Login(std::string_view login, std::string_view password) {
  return Http("POST", "/api/login", LoginBody(login, password),
              {{"Content-Type", "application/json"}}, port_);
}

std::string SignInTest::SignIn(std::string_view login, std::string_view password) {
  HttpResponse answer = Login(login, password);
  // ASSERT needs a void function, so this is an EXPECT, and after a failed sign-in the caller
  // usually gets an empty token.
  EXPECT_EQ(answer.status, 201) << answer.body;
  return JsonText(answer.body, "access_token");
}

HttpResponse SignInTest::Call(std::string_view method, std::string_view target,
                              std::optional<std::string> authorization, std::string_view body,
                              int port) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  if (authorization) headers.emplace_back("Authorization", *authorization);
  // Port 0 stands for the test's own service.
  return Http(method, target, body, headers, port == 0 ? port_ : port);
}

}  // namespace tracker::testing
