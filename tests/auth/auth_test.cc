// The API with sign-in required: sessions, the guard in front of every /api/
// route, revocation, sliding expiry, throttling and the sign-in log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "tests/auth/fixture.h"

namespace tracker::testing {
namespace {

using std::chrono::steady_clock;

constexpr std::string_view kRefused =
    "{\"status\":\"Error\",\"message\":\"invalid login or password\",\"data\":null}\n";
constexpr std::string_view kTooMany =
    "{\"status\":\"Error\",\"message\":\"too many login attempts\",\"data\":null}\n";

// Matches an RFC 3339 time with an optional fraction and either Z or a numeric offset, as in
// 2024-05-01T10:20:30.5+02:00. It is used with regex_match, so text before or after the time fails
// too.
const std::regex kRfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))");

TEST_F(SignInTest, SignInGivesATokenThatOpensTheApi) {
  AddUser("alice", "wonder land");
  HttpResponse answer = Login("alice", "wonder land");
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  const std::string token = JsonText(answer.body, "access_token");
  const std::string expires = JsonText(answer.body, "expires");
  // The token and the expiry are cut out of the answer and put back into the expected text, so
  // this pins the member order, the spacing and the final newline, while the two values get their
  // own checks below.
  EXPECT_EQ(answer.body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"access_token\":\"" +
                             token + "\",\"expires\":\"" + expires + "\"}}\n");
  // 43 characters of the URL-safe base64 alphabet are what 32 bytes take without padding: 256 bits
  // at 6 bits a character is 42.7, rounded up.
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
  EXPECT_TRUE(std::regex_match(expires, kRfc3339)) << expires;

  // The table holds the token's hash, not the token, and a 30-day expiry.
  auto rows = Rows(
      "select encode(token_hash, 'hex'), u.login, "
      "round(extract(epoch from expires - now()) / 86400), last_used = created "
      "from sessions s join users u on u.id = s.user_id");
  ASSERT_EQ(rows.size(), 1u);
  // Rounding to whole days hides the moments that passed since the sign-in: 29.9999 days still
  // reads as 30. A fresh session counts as used at its creation, hence the "t".
  EXPECT_EQ(rows[0], (std::vector<std::string>{Sha256Hex(token), "alice", "30", "t"}));
  // Casting the whole row to text covers every column at once. An underscore in the token is a
  // LIKE wildcard, which can widen the match but never hide a stored token. bool_or over no rows
  // would give null, but the row count was asserted above.
  EXPECT_EQ(Rows("select bool_or(s::text like '%" + token + "%') from sessions s")[0][0], "f");

  // The bare token, the scheme in either case and extra spaces after the scheme must all be
  // accepted.
  for (const std::string& authorization : {token, "Bearer " + token, "bearer   " + token}) {
    EXPECT_EQ(Call("GET", "/api/projects", authorization).status, 200) << authorization;
  }
  HttpResponse session = Call("GET", "/api/session", token);
  EXPECT_EQ(session.status, 200);
  // The expiry is read back from this same answer, since the uses above may have moved it. The
  // check therefore fixes the login and the layout, not the time.
  EXPECT_EQ(session.body,
            "{\"status\":\"Success\",\"message\":null,\"data\":{\"login\":\"alice\","
            "\"expires\":\"" +
                JsonText(session.body, "expires") + "\"}}\n");
}

// The token is made and revoked before the requests start, so the refused values include one that
// was once good, in the same forms that the first test shows to work for a live token.
TEST_F(SignInTest, EveryApiRouteButTheLoginNeedsALiveToken) {
  AddUser("alice", "pw");
  const std::string token = SignIn("alice", "pw");
  ASSERT_EQ(Call("POST", "/api/logout", token).status, 200);  // now a revoked token
  // In the test's own new database these rows get id 1, which the targets and bodies below name.
  // Without them a request that slipped past the guard could end in a "not found" and change
  // nothing.
  Sql("insert into projects (name, key) values ('P', 'P'); insert into statuses (name) values "
      "('S'); insert into issues (name, position, project_id, status_id) values ('I', 0, 1, 1)");

  struct Route {
    std::string method, target, body;
  };
  // The writes carry usable bodies, so one that was let through would do its work and show up in
  // the row check at the end.
  const Route routes[] = {
      {"GET", "/api/projects", ""},
      {"GET", "/api/statuses/1", ""},
      {"GET", "/api/projects/1", ""},
      {"POST", "/api/projects", R"({"name":"New"})"},
      {"PUT", "/api/projects/1", R"({"name":"Changed"})"},
      {"DELETE", "/api/projects/1", ""},
      {"GET", "/api/statuses/", ""},
      {"POST", "/api/statuses", R"({"name":"New"})"},
      {"DELETE", "/api/statuses/1", ""},
      {"GET", "/api/issues/", ""},
      {"GET", "/api/issues/1", ""},
      {"POST", "/api/issues", R"({"name":"New","project_id":1,"status_id":1})"},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[1]})"},
      {"DELETE", "/api/issues/1", ""},
      {"GET", "/api/session", ""},
      {"POST", "/api/logout", ""},
  };
  // nullopt sends no Authorization header at all, while "" sends one with an empty value. The last
  // entry puts the token under a scheme other than Bearer.
  const std::optional<std::string> refused[] = {
      std::nullopt,         "",    "Bearer",          "Bearer ",        "not-a-token",
      "Bearer not-a-token", token, "Bearer " + token, "Basic " + token,
  };
  // Sixteen routes with nine header values make 144 requests, and the text in `what` tells which
  // of them failed.
  for (const Route& route : routes) {
    for (const std::optional<std::string>& authorization : refused) {
      const std::string what =
          route.method + " " + route.target + " with " + authorization.value_or("(none)");
      ExpectAuthenticationRequired(Call(route.method, route.target, authorization, route.body),
                                   what);
    }
  }
  // Nothing was changed by the refused requests.
  EXPECT_EQ(Rows("select (select string_agg(name, ',') from projects), (select count(*) from "
                 "statuses), (select string_agg(name || position, ',') from issues)")[0],
            (std::vector<std::string>{"P", "1", "I0"}));
}

TEST_F(SignInTest, PagesAssetsAndRedirectsStayOpen) {
  // "/api/login" is in the list because a GET of it is answered with a page; signing in is a POST
  // to the same path.
  for (std::string_view target : {"/", "/projects", "/login", "/projects/P/issues", "/api/login"}) {
    HttpResponse page = Get(target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8") << target;
  }
  // The redirect itself needs no token, but the address it leads to, /api/issues/, is one of the
  // guarded routes of the test above.
  HttpResponse redirect = Get("/api/issues");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("Location"), "/api/issues/");
}

TEST_F(SignInTest, LogoutEndsTheSessionAtOnce) {
  AddUser("alice", "pw");
  const std::string token = SignIn("alice", "pw");
  // A second session of the same user shows that a logout ends the session of its own token and
  // not the user's others.
  const std::string other = SignIn("alice", "pw");
  // This call makes the service remember the token as good. Without it the check after the logout
  // would not show that the remembered entry is dropped as well.
  ASSERT_EQ(Call("GET", "/api/projects", token).status, 200);  // trusted from memory now

  HttpResponse logout = Call("POST", "/api/logout", "Bearer " + token);
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.body, "{\"status\":\"Success\",\"message\":null,\"data\":null}\n");
  ExpectAuthenticationRequired(Call("GET", "/api/projects", token), "after logout");
  // Logging out goes through the guard like other routes, so a token that is already revoked gets
  // a 401 and not a second success.
  ExpectAuthenticationRequired(Call("POST", "/api/logout", token), "second logout");
  EXPECT_EQ(Rows("select count(*) from sessions")[0][0], "1");
  EXPECT_EQ(Call("GET", "/api/projects", other).status, 200);  // the other session stands
}

TEST_F(SignInTest, RefusedPairsAndBadBodiesAnswerAsWithoutSignIn) {
  AddUser("alice", "pw");
  // A wrong password and an unknown login must give the same bytes, so that the answer does not
  // tell which logins exist.
  EXPECT_EQ(Login("alice", "wrong").body, kRefused);
  EXPECT_EQ(Login("nobody", "pw").body, kRefused);
  // An empty body is a malformed request and not a failed sign-in, so it gets a 400 with the
  // reader's "EOF" message in place of the 401.
  HttpResponse empty = Call("POST", "/api/login", std::nullopt, "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "{\"status\":\"Error\",\"message\":\"EOF\",\"data\":null}\n");
  EXPECT_EQ(Rows("select count(*) from sessions")[0][0], "0");
}

TEST_F(SignInTest, ExpiredSessionsAreRefusedAndUseMovesTheExpiry) {
  AddUser("alice", "pw");
  const std::string expired = "expired-token-of-alice";
  const std::string aging = "aging-token-of-alice";
  // Sessions are found by the hash of their token, so any text can serve as a token once its
  // SHA-256 is in the table. User 1 is alice, the first user of this database. One session ran out
  // a second ago; the other has 10 of its 30 days left.
  Sql("insert into sessions (token_hash, user_id, created, last_used, expires) values "
      "(decode('" +
      Sha256Hex(expired) +
      "', 'hex'), 1, now() - interval '31 days', "
      "now() - interval '30 days', now() - interval '1 second'), "
      "(decode('" +
      Sha256Hex(aging) +
      "', 'hex'), 1, now() - interval '20 days', "
      "now() - interval '20 days', now() + interval '10 days')");
  ExpectAuthenticationRequired(Call("GET", "/api/projects", expired), "expired");

  // This use has to come before the query: it moves the expiry from 10 days ahead to 30 and sets
  // last_used to the present. Without the move the query would give "10" and "f".
  EXPECT_EQ(Call("GET", "/api/projects", aging).status, 200);
  auto rows = Rows(
      "select round(extract(epoch from expires - now()) / 86400), "
      "now() - last_used < interval '1 minute' from sessions where token_hash = "
      "decode('" +
      Sha256Hex(aging) + "', 'hex')");
  EXPECT_EQ(rows[0], (std::vector<std::string>{"30", "t"}));
}

TEST_F(SignInTest, ToolCommandsEndSessions) {
  AddUser("alice", "pw");
  AddUser("bob", "pw");
  struct Case {
    std::string login;
    std::string password;
    std::vector<std::string> args;
    std::string input;
    std::string printed;
  };
  // The order matters. The logout case signs in with "pw", so it must run before the passwd case
  // changes alice's password to "new", which the sign-in after the loop relies on.
  const Case cases[] = {
      {"alice", "pw", {"logout", "alice"}, "", "2 sessions of user \"alice\" ended\n"},
      {"alice", "pw", {"passwd", "alice"}, "new\n", "password of user \"alice\" changed\n"},
      {"bob", "pw", {"remove", "bob"}, "", "user \"bob\" removed\n"},
  };
  for (const Case& c : cases) {
    const std::string token = SignIn(c.login, c.password);
    const std::string second = SignIn(c.login, c.password);
    // Just the first token is used before the command, so the loop below covers both a token that
    // the service remembers and one that it has not yet seen.
    ASSERT_EQ(Call("GET", "/api/projects", token).status, 200);
    ExitStatus listed = Tool({"sessions", c.login});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // regex_match needs the whole output to fit, so exactly two session lines may be printed, one
    // for each sign-in above.
    EXPECT_TRUE(std::regex_match(listed.out,
                                 std::regex("(created \\S+  last used \\S+  expires \\S+\n){2}")))
        << listed.out;

    ExitStatus ran = Tool(c.args, c.input);
    // The time is taken after the command has returned, so the five seconds are counted from a
    // moment when the sessions are already gone.
    const auto revoked = steady_clock::now();
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, c.printed);
    for (const std::string& revoked_token : {token, second}) {
      ExpectRefusedWithinFiveSeconds(revoked_token, revoked,
                                     [&] { return Call("GET", "/api/projects", revoked_token); });
    }
    EXPECT_EQ(Tool({"sessions", "alice"}).out, "");
  }
  // Ending no sessions is no error for a user that exists, whereas an unknown user is reported on
  // the error output.
  EXPECT_EQ(Tool({"logout", "alice"}).out, "0 sessions of user \"alice\" ended\n");
  EXPECT_EQ(Login("alice", "new").status, 201);
  EXPECT_EQ(Tool({"logout", "nobody"}).err, "tracker-user: user \"nobody\" does not exist\n");
}

// Two services on one database: a logout on one reaches the other, which
// trusted the token from memory, within 5 s.
TEST_F(SignInTest, ALogoutReachesAnotherInstance) {
  AddUser("alice", "pw");
  const int other_port = UnusedPort();
  Service other = StartAnother(other_port);
  const std::string token = SignIn("alice", "pw");
  // Using the token on the second service first makes that service remember it; otherwise its
  // first look at the token would come after the logout and show nothing about the delay.
  ASSERT_EQ(Call("GET", "/api/projects", token, "", other_port).status, 200);
  ASSERT_EQ(Call("POST", "/api/logout", token).status, 200);
  const auto revoked = steady_clock::now();
  ExpectAuthenticationRequired(Call("GET", "/api/projects", token), "on the instance that revoked");
  ExpectRefusedWithinFiveSeconds(
      token, revoked, [&] { return Call("GET", "/api/projects", token, "", other_port); });
}

TEST_F(SignInTest, FailuresPerLoginAreThrottledWithoutTouchingOthers) {
  AddUser("alice", "pw");
  AddUser("bob", "pw");
  // Five failures are still answered as plain refusals; the sixth attempt for the login is the
  // first to be throttled.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Login("alice", "wrong").body, kRefused) << i;
  // The right password is refused as well, so while a login is throttled the answer does not
  // reveal whether a guess was correct.
  for (std::string_view password : {"wrong", "pw"}) {
    HttpResponse throttled = Login("alice", password);
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.body, kTooMany);
    // A missing header reads as "0" and fails the check below, where std::stoi on an empty string
    // would throw. The bounds allow a wait of up to 15 minutes, with 5 minutes of slack for a slow
    // run.
    const int retry_after = std::stoi(throttled.Header("Retry-After").value_or("0"));
    EXPECT_GT(retry_after, 600);
    EXPECT_LE(retry_after, 900);
  }
  // Another login from the same address still signs in, and a success forgets
  // that login's own failures.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Login("bob", "wrong").status, 401);
  EXPECT_EQ(Login("bob", "pw").status, 201);
  // Four failures, a success and four more make eight failures for bob. If the success did not
  // reset the count, the sixth would get a 429. The whole test also stays below the 20 failures
  // that one address may have.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Login("bob", "wrong").status, 401) << i;
  EXPECT_EQ(Login("bob", "pw").status, 201);
}

TEST_F(SignInTest, FailuresPerAddressAreThrottled) {
  AddUser("alice", "pw");
  // A new name for each try keeps every login at one failure, far from the limit of five, so what
  // trips afterwards can only be the count of the address.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Login("nobody" + std::to_string(i), "pw").status, 401) << i;
  }
  // Neither a name that was not tried before nor alice's correct password gets through once the
  // address is throttled.
  for (std::string_view login : {"someone-else", "alice"}) {
    HttpResponse throttled = Login(login, "pw");
    EXPECT_EQ(throttled.status, 429) << login;
    EXPECT_EQ(throttled.body, kTooMany);
    EXPECT_TRUE(throttled.Header("Retry-After").has_value());
  }
}

TEST_F(SignInTest, EachSignInIsOneLogLineWithoutSecrets) {
  const std::string password = "Never-Shown-5521";
  AddUser("alice", password);
  const std::string token = SignIn("alice", password);
  // Mallory is sent with alice's password, so a log line that quoted the password of a failed
  // attempt would be caught too. Of the six tries five are refused and the last is throttled.
  for (int i = 0; i < 6; ++i) Login("mallory", password);
  // The closing brace in each text fixes "client" as the last field, so a line with more fields
  // after it would not be counted.
  const std::string lines[] = {
      R"("level":"INFO","msg":"sign-in","login":"alice","client":"127.0.0.1"})",
      R"("level":"WARN","msg":"sign-in refused","login":"mallory","client":"127.0.0.1"})",
      R"("level":"WARN","msg":"sign-in throttled: too many failures","login":"mallory","client":"127.0.0.1"})",
  };
  // The views point into `lines`, which must stay alive as long as this table is used.
  const std::pair<std::string_view, int> counts[] = {{lines[0], 1}, {lines[1], 5}, {lines[2], 1}};
  // The output is fetched anew on each call, which is what lets the loop below wait for lines that
  // have not arrived yet.
  auto count = [&](std::string_view line) {
    const std::string out = service_->process().Stdout();
    int found = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++found;
    return found;
  };
  // The lines are read from the service's pipe in the background.
  for (int attempt = 0; attempt < 500 && count(lines[2]) == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& [line, expected] : counts) EXPECT_EQ(count(line), expected) << line;
  // The error output is searched too, so a secret may not turn up in either stream.
  const std::string out = service_->process().Stdout() + service_->process().Stderr();
  EXPECT_EQ(out.find(password), std::string::npos);
  EXPECT_EQ(out.find(token), std::string::npos);
}

// A shorter session in the file.
class ShortSessionTest : public SignInTest {
  std::string ExtraConfig() const override { return "auth:\n  session_days: 2\n"; }
};

TEST_F(ShortSessionTest, SessionDaysSetTheExpiry) {
  AddUser("alice", "pw");
  SignIn("alice", "pw");
  // Two days are 48 hours; rounding to the hour absorbs the time between the sign-in and the
  // query.
  EXPECT_EQ(Rows("select round(extract(epoch from expires - now()) / 3600) from sessions")[0][0],
            "48");
}

// With the setting off (the file says true, the environment false) the API is open.
class OpenApiTest : public SignInTest {
  std::vector<std::string> Environment() const override { return {"AUTH_REQUIRED=false"}; }
  std::string ExtraConfig() const override { return "auth:\n  required: true\n"; }
};

TEST_F(OpenApiTest, NothingIsGuardedAndNoSessionIsMade) {
  AddUser("alice", "pw");
  HttpResponse login = Login("alice", "pw");
  EXPECT_EQ(login.status, 201);
  // The password is still checked, but "data" holds 0 where a token would be, and no row is added
  // to sessions.
  EXPECT_EQ(login.body, "{\"status\":\"Success\",\"message\":null,\"data\":0}\n");
  EXPECT_EQ(Rows("select count(*) from sessions")[0][0], "0");
  // Seven failures are past the limit of five that applies when sign-in is required, yet each must
  // stay a 401.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Login("alice", "wrong").status, 401) << i;
  EXPECT_EQ(Call("GET", "/api/projects", std::nullopt).status, 200);
  EXPECT_EQ(Call("GET", "/api/projects", "Bearer nonsense").status, 200);
  // With the setting off, a GET of the session routes falls through to the page that unknown
  // addresses of the site get.
  for (std::string_view target : {"/api/session", "/api/logout"}) {
    HttpResponse page = Get(target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8") << target;
  }
  HttpResponse logout = Call("POST", "/api/logout", std::nullopt);
  HttpResponse elsewhere = Call("POST", "/api/elsewhere", std::nullopt);
  // The logout is compared with a route that does not exist, so the test holds whatever the
  // service answers to unknown API routes.
  EXPECT_EQ(logout.status, elsewhere.status);
  EXPECT_EQ(logout.body, elsewhere.body);
  EXPECT_EQ(service_->process().Stdout().find("sign-in"), std::string::npos);
}

}  // namespace
}  // namespace tracker::testing
