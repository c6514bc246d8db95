// POST /api/login of the running service, with users added by the admin tool.
#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>

#include "tests/login/tool.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

constexpr std::string_view kAccepted = "{\"status\":\"Success\",\"message\":null,\"data\":0}\n";
constexpr std::string_view kRefused =
    "{\"status\":\"Error\",\"message\":\"invalid login or password\",\"data\":null}\n";

HttpResponse PostLogin(std::string_view body) {
  return Http("POST", "/api/login", body, {{"Content-Type", "application/json"}});
}

// Nothing is escaped, so login and password must be text that JSON takes as it stands. Bodies that
// need escapes or odd keys are written out in the tests.
std::string LoginBody(std::string_view login, std::string_view password) {
  return "{\"login\":\"" + std::string(login) + "\",\"password\":\"" + std::string(password) +
         "\"}";
}

// Each test gets its own database, named after it, and a service running on it. The tool and the
// service share one configuration, so a user added by the tool is there for the next login.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabase(pg_, db_);
    service_.emplace(pg_, Service::Options{.dbname = db_});
  }

  // Runs the tool in the service's own working directory, on the same configuration.
  ExitStatus Tool(std::vector<std::string> args, std::string input = "") {
    return RunTool(service_->workdir(), std::move(args), std::move(input));
  }

  void AddUser(const std::string& login, const std::string& password) {
    ExitStatus added = Tool({"add", login}, password + "\n");
    // A fatal check in a helper leaves only the helper: the test goes on, and its later checks
    // fail as well.
    ASSERT_EQ(added.code, 0) << added.err;
  }

  TestPg pg_ = TestPg::FromEnv();
  // The name comes from the running test, which GoogleTest has already set when it constructs the
  // fixture.
  const std::string db_ = PerTestDatabase("login_http_");
  std::optional<Service> service_;
};

TEST_F(LoginTest, UserAddedWithTheToolLogsIn) {
  AddUser("alice", "wonder land");
  HttpResponse answer = PostLogin(LoginBody("alice", "wonder land"));
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, kAccepted);
}

// Only the keys are matched loosely; the login itself is case-sensitive, as the next test shows
// with "Alice".
TEST_F(LoginTest, KeysMatchWithoutRegardToCase) {
  AddUser("alice", "pw");
  EXPECT_EQ(PostLogin(R"({"LOGIN":"alice","Password":"pw"})").body, kAccepted);
}

TEST_F(LoginTest, UnknownLoginAndWrongPasswordGetTheSameRefusal) {
  AddUser("alice", "right");
  // One answer for all of these keeps a caller from finding out which logins exist. The blank in
  // "right " is not trimmed, and missing fields, an empty object and null count as empty
  // credentials. The last body has a NUL inside the login, which PostgreSQL text cannot hold; it
  // must end as a refusal and not as a store error.
  const std::string bodies[] = {
      LoginBody("alice", "wrong"),
      LoginBody("alice", "right "),
      LoginBody("alice", ""),
      LoginBody("Alice", "right"),
      LoginBody("nobody", "right"),
      LoginBody("", ""),
      R"({"login":"alice"})",
      "{}",
      "null",
      R"({"login":"a\u0000b","password":"x"})",
  };
  for (const std::string& body : bodies) {
    HttpResponse answer = PostLogin(body);
    EXPECT_EQ(answer.status, 401) << body;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << body;
    EXPECT_EQ(answer.body, kRefused) << body;
  }
}

TEST_F(LoginTest, BodiesThatDoNotDecodeAreRefusedBeforeTheStore) {
  AddUser("alice", "pw");
  struct Case {
    std::string body;
    std::string answer;
  };
  // Blank input counts as no input, hence "EOF" for both. Unknown fields are refused by name, even
  // next to a valid login and password.
  const Case cases[] = {
      {"", R"({"status":"Error","message":"EOF","data":null})"},
      {" \r\n\t", R"({"status":"Error","message":"EOF","data":null})"},
      {R"({"login":"alice","password":"pw","role":"admin"})",
       R"({"status":"Error","message":"json: unknown field \"role\"","data":null})"},
      {R"({"logins":"alice","password":"pw"})",
       R"({"status":"Error","message":"json: unknown field \"logins\"","data":null})"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = PostLogin(c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, c.answer + "\n") << c.body;
  }
}

TEST_F(LoginTest, PasswdChangesWhichPasswordLogsIn) {
  AddUser("bob", "before");
  ASSERT_EQ(Tool({"passwd", "bob"}, "after\n").code, 0);
  EXPECT_EQ(PostLogin(LoginBody("bob", "before")).body, kRefused);
  EXPECT_EQ(PostLogin(LoginBody("bob", "after")).body, kAccepted);
}

TEST_F(LoginTest, RemovedUserCannotLogIn) {
  AddUser("carol", "pw");
  // Shows that the login worked before, so the refusal below can only come from the removal.
  ASSERT_EQ(PostLogin(LoginBody("carol", "pw")).status, 201);
  ASSERT_EQ(Tool({"remove", "carol"}).code, 0);
  HttpResponse answer = PostLogin(LoginBody("carol", "pw"));
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, kRefused);
}

TEST_F(LoginTest, ThePasswordIsWrittenNowhere) {
  // An unusual text, so that finding it in the output could not be chance.
  const std::string password = "Never-Shown-7731";
  AddUser("dave", password);
  EXPECT_EQ(PostLogin(LoginBody("dave", password)).status, 201);
  EXPECT_EQ(PostLogin(LoginBody("nobody", password)).status, 401);
  // Decoding stops after the first JSON value, so what follows it is ignored and the login
  // succeeds.
  EXPECT_EQ(PostLogin(LoginBody("dave", password) + "garbage").status, 201);
  // The pieces join into a body with a correct login and an extra field "x", which takes the
  // password through the decoding error as well.
  EXPECT_EQ(PostLogin(R"({"login":"dave","password":")" + password + R"(","x":1})").status, 400);
  EXPECT_EQ(service_->process().Stdout().find(password), std::string::npos);
  EXPECT_EQ(service_->process().Stderr().find(password), std::string::npos);
}

// "$argon2id$v=19$m=...,t=...,p=...$": the algorithm and its limits, without salt and hash.
std::string HashLimits(const std::string& hash) {
  size_t end = 0;
  // Each round looks for the next '$' after the last one, and starting at index 1 skips the
  // leading one. In "$argon2id$v=19$m=..." the rounds stop at 9, at 14 and at the end of the
  // parameters. With fewer signs, the loop ends at npos and the whole text is returned.
  for (int i = 0; i < 3 && end != std::string::npos; ++i) end = hash.find('$', end + 1);
  return hash.substr(0, end);
}

TEST_F(LoginTest, AHashWithOtherLimitsIsReplacedAtTheNextLogin) {
  AddUser("erin", "pw");
  // Asks the database anew at each call; anything but exactly one row gives an empty string.
  auto stored_hash = [&] {
    auto rows = QuerySql(pg_, db_, "select password_hash from users where login = 'erin'");
    return rows.size() == 1 ? rows[0][0] : std::string();
  };
  const std::string tool_limits = HashLimits(stored_hash());
  // A hash as earlier versions stored it: libsodium's interactive limits.
  ASSERT_GE(sodium_init(), 0);
  char older[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(older, "pw", 2, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  // If the limits were equal, nothing would need replacing and the test would prove nothing.
  ASSERT_NE(HashLimits(older), tool_limits);
  // No condition is needed, since erin is the only user in this test's database.
  RunSql(pg_, db_, "update users set password_hash = '" + std::string(older) + "'");

  EXPECT_EQ(PostLogin(LoginBody("erin", "wrong")).body, kRefused);
  EXPECT_EQ(stored_hash(), older);  // only a known password can be hashed again

  EXPECT_EQ(PostLogin(LoginBody("erin", "pw")).body, kAccepted);
  // Read straight after the answer, so the new hash must be stored by the time the login is
  // accepted.
  const std::string replaced = stored_hash();
  EXPECT_EQ(HashLimits(replaced), tool_limits);
  EXPECT_TRUE(StoredHashVerifies(pg_, db_, "erin", "pw"));
  EXPECT_EQ(PostLogin(LoginBody("erin", "pw")).body, kAccepted);
  // Each hashing draws a new salt, so even one with the same limits would change the text.
  // Equality shows that nothing was written.
  EXPECT_EQ(stored_hash(), replaced);  // a current hash stays
}

// With the database refusing the service, a login is neither accepted nor
// mistaken for a wrong password: the store's failure is answered as such.
TEST(LoginStoreFailure, IsAnsweredWith500AndTheStoresError) {
  TestPg pg = TestPg::FromEnv();
  const std::string db = "login_store_failure";  // refused before it is looked for
  const std::string wrong_password = "not-the-password-Qv20";
  Service service(
      pg, {.dbname = db,
           .config_yaml = "database:\n  host: " + pg.host + "\n  port: \"" +
                          std::to_string(pg.port) + "\"\n  user: " + pg.user + "\n  password: \"" +
                          wrong_password + "\"\n  name: " + db + "\n"});
  HttpResponse answer = PostLogin(LoginBody("alice", "pw"));
  EXPECT_EQ(answer.status, 500);
  // Only the beginning is compared, as the rest depends on the server's address and its message.
  // The user is written out, so the test server's user has to be "tracker".
  EXPECT_TRUE(answer.body.starts_with(
      R"({"status":"Error","message":"failed to connect to `user=tracker database=)" + db + "`"))
      << answer.body;
  EXPECT_EQ(answer.body.find(wrong_password), std::string::npos);
}

}  // namespace
}  // namespace tracker::testing
