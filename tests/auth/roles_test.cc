// Roles, the admins' user routes, the account routes and tokens for scripts,
// with sign-in required.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/auth/fixture.h"

namespace tracker::testing {
namespace {

using std::chrono::steady_clock;

// Drives a running service over HTTP as three users, one per role, and compares its answers with
// exact bodies and with rows read from the database. SetUp signs the users in and keeps their
// credentials, which the tests hand to Call to choose who is asking. Ids and secrets made by the
// service are picked out of its answers and used in later requests, so the steps inside a test
// depend on their order. The audit and token tests also search the service's own output for
// secrets. OpenRolesTest runs the service with sign-in off instead.
constexpr std::string_view kNotAllowed =
    "{\"status\":\"Error\",\"message\":\"not allowed\",\"data\":null}\n";

// Gives the whole body, closing newline included, so that comparing with it also catches extra
// fields. The message goes in unescaped and must hold no quotes or backslashes.
std::string ErrorBody(std::string_view message) {
  return "{\"status\":\"Error\",\"message\":\"" + std::string(message) + "\",\"data\":null}\n";
}

// The value of "key":N in a JSON text, empty when there is none.
std::string JsonNumber(std::string_view json, std::string_view key) {
  // The match keeps iterators into the searched string, so the text is copied into a local that
  // outlives it; the return then copies the digits out.
  const std::string text(json);
  std::smatch match;
  // Takes the first unquoted number after the key: "id":12 gives "12", while "id":"12" gives an
  // empty string. The key becomes part of the pattern, so it must hold no regex characters.
  if (!std::regex_search(text, match, std::regex("\"" + std::string(key) + "\":(\\d+)"))) return "";
  return match[1];
}

class RolesTest : public SignInTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because adding users and signing them in build on what it
    // prepares.
    SignInTest::SetUp();
    AddUser("root", "root password", "admin");
    AddUser("mia", "member password", "member");
    AddUser("vic", "viewer password", "viewer");
    admin_ = SignIn("root", "root password");
    member_ = SignIn("mia", "member password");
    viewer_ = SignIn("vic", "viewer password");
  }

  // Expects the login to exist, since the first row is taken unchecked. It still finds a removed
  // user, because a removal marks the row and leaves it in place.
  std::string UserId(std::string_view login) {
    return Rows("select id from users where login = '" + std::string(login) + "'")[0][0];
  }

  // Each string stands for a session, not for a fixed role: when a test changes a user's role, the
  // same string acts with the new one.
  std::string admin_, member_, viewer_;
};

// What each role may do, request by request: the refused ones answer 403 and
// change nothing; the others get past the guard.
TEST_F(RolesTest, EachRouteTakesItsLeastRole) {
  struct Case {
    std::string method, target, body;
    std::string least;  // "viewer", "member" or "admin"
  };
  // Read once for the whole table: the fixture reloaded before each request does not name the
  // users table, so the id stays good.
  const std::string mia = UserId("mia");
  // The order matters at the end. The password reset ends mia's sessions, so member_ is refused
  // afterwards and that case has to stay last. The role change before it sets mia to the role she
  // already has, which keeps member_ at its rank.
  const Case cases[] = {
      {"GET", "/api/projects", "", "viewer"},
      {"GET", "/api/statuses/", "", "viewer"},
      {"GET", "/api/issues/", "", "viewer"},
      {"GET", "/api/issues/1", "", "viewer"},
      {"GET", "/api/session", "", "viewer"},
      {"GET", "/api/account", "", "viewer"},
      {"GET", "/api/sessions", "", "viewer"},
      {"GET", "/api/tokens", "", "viewer"},
      {"POST", "/api/projects", R"({"name":"New"})", "member"},
      {"PUT", "/api/projects/1", R"({"name":"Changed"})", "member"},
      {"POST", "/api/statuses", R"({"name":"New"})", "member"},
      {"POST", "/api/issues", R"({"name":"New","project_id":1,"status_id":1})", "member"},
      {"PATCH", "/api/issues/1", R"({"name":"Renamed"})", "member"},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[1]})", "member"},
      {"DELETE", "/api/issues/2", "", "member"},
      {"DELETE", "/api/statuses/3", "", "admin"},
      {"DELETE", "/api/projects/2", "", "admin"},
      {"POST", "/api/users", R"({"login":"new"})", "admin"},
      {"PATCH", "/api/users/" + mia, R"({"role":"member"})", "admin"},
      {"POST", "/api/users/" + mia + "/password", "", "admin"},
  };
  // The admin comes last so that the viewer and the member are tried before a request that
  // succeeds can affect them, as the reset of mia's password does.
  const std::pair<std::string, std::string> roles[] = {
      {"viewer", viewer_}, {"member", member_}, {"admin", admin_}};
  // Orders the roles as viewer 0, member 1 and anything else 2, so a misspelt role in the table
  // would count as admin.
  const auto rank = [](std::string_view role) {
    return role == "viewer" ? 0 : role == "member" ? 1 : 2;
  };
  // Restarting the identities makes the ids begin at 1 again, which the fixed targets above need.
  // Both issues sit in project 1 and status 1, so project 2 and status 3 can be deleted without
  // any issue in the way.
  const std::string fixture =
      "truncate issues, statuses, projects restart identity cascade;"
      "insert into projects (name, key) values ('P', 'P'), ('Q', 'Q');"
      "insert into statuses (name) values ('S'), ('T'), ('U');"
      "insert into issues (name, position, project_id, status_id) values ('I', 0, 1, 1), "
      "('J', 1, 1, 1)";
  // Folds four tables into one row of four texts that can be compared at once. Ordering by id
  // keeps equal contents equal as text; the fixture's projects, for example, read "PP,QQ".
  const std::string snapshot =
      "select (select string_agg(name || key, ',' order by id) from projects), "
      "(select string_agg(name, ',' order by id) from statuses), "
      "(select string_agg(name || position || status_id, ',' order by id) from issues), "
      "(select string_agg(login || role, ',' order by id) from users)";
  for (const Case& c : cases) {
    for (const auto& [role, token] : roles) {
      // Reloaded for each role, not just each case: once the member has deleted issue 2, the
      // admin's turn would find it gone.
      Sql(fixture);
      const auto before = Rows(snapshot);
      const std::string what = role + ": " + c.method + " " + c.target;
      HttpResponse answer = Call(c.method, c.target, token, c.body);
      // A viewer (0) asking for a member's route (1) must be refused, while a member (1) on the
      // same route passes.
      if (rank(role) < rank(c.least)) {
        EXPECT_EQ(answer.status, 403) << what;
        EXPECT_EQ(answer.body, kNotAllowed) << what;
        EXPECT_EQ(Rows(snapshot), before) << what << " changed something";
      } else {
        // Any success will do, since some routes answer 200 and others 201; the body is printed to
        // explain a failure.
        EXPECT_LT(answer.status, 300) << what << ": " << answer.body;
      }
    }
  }
}

// The admin's role moves from root to mia halfway through. From then on member_ is the credential
// with an admin's rights and admin_ has only a viewer's.
TEST_F(RolesTest, TheLastAdminKeepsTheRole) {
  const std::string root = UserId("root");
  const std::string mia = UserId("mia");
  // Only the first element spells out the tuple type; the list takes its type from it and the
  // second, in bare braces, is converted.
  for (const auto& [method, target, body] :
       {std::tuple<std::string, std::string, std::string>{"PATCH", "/api/users/" + root,
                                                          R"({"role":"member"})"},
        {"DELETE", "/api/users/" + root, ""}}) {
    HttpResponse refused = Call(method, target, admin_, body);
    EXPECT_EQ(refused.status, 409) << method;
    EXPECT_EQ(refused.body, ErrorBody("last admin")) << method;
  }
  // Confirms that neither refusal touched the row: root is still an admin and not removed, the "t"
  // being the database's text for true.
  EXPECT_EQ(Rows("select role, removed is null from users where login = 'root'")[0],
            (std::vector<std::string>{"admin", "t"}));

  // With a second admin the first may step down; then the second is the last.
  ASSERT_EQ(Call("PATCH", "/api/users/" + mia, admin_, R"({"role":"admin"})").status, 200);
  HttpResponse demoted = Call("PATCH", "/api/users/" + root, admin_, R"({"role":"viewer"})");
  EXPECT_EQ(demoted.status, 200) << demoted.body;
  // The demoted session is told "not allowed" and not asked to sign in, so a role change applies
  // to sessions already open without ending them.
  EXPECT_EQ(Call("POST", "/api/users", admin_, R"({"login":"x"})").body, kNotAllowed);
  EXPECT_EQ(Call("DELETE", "/api/users/" + mia, member_).body, ErrorBody("last admin"));
  EXPECT_EQ(Call("PATCH", "/api/users/" + mia, member_, R"({"role":"member"})").status, 409);
  // An unknown id is reported as such even while only one admin is left.
  EXPECT_EQ(Call("PATCH", "/api/users/999", member_, R"({"role":"member"})").body,
            ErrorBody("user not found"));
  EXPECT_EQ(Call("PATCH", "/api/users/" + root, member_, R"({"role":"boss"})").body,
            ErrorBody("role must be admin, member or viewer"));
}

// An admin adds a user, who signs in with the first password; a reset ends
// their sessions and shows the new password once; a removal ends their
// sessions and tokens at once here and within 5 s on another instance.
TEST_F(RolesTest, AdminsAddResetAndRemoveUsers) {
  // Follows one user from creation to removal, and each step uses the password, session or token
  // that the step before produced.
  HttpResponse added = Call("POST", "/api/users", admin_, R"({"login":"nia","role":"viewer"})");
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string first = JsonText(added.body, "password");
  const std::string id = JsonNumber(added.body, "id");
  // Rebuilds the body around the extracted id and password, which fixes the order of the fields
  // and rules out others. With no name given, the login serves as the name.
  EXPECT_EQ(added.body,
            "{\"status\":\"Success\",\"message\":null,\"data\":{\"id\":" + id +
                ",\"login\":\"nia\",\"name\":\"nia\",\"role\":\"viewer\",\"password\":\"" + first +
                "\"}}\n");
  EXPECT_GE(first.size(), 20u);
  EXPECT_EQ(Call("POST", "/api/users", admin_, R"({"login":"nia"})").status, 409);
  const std::string nia = SignIn("nia", first);
  EXPECT_EQ(Call("POST", "/api/projects", nia, R"({"name":"X"})").body, kNotAllowed);

  HttpResponse reset = Call("POST", "/api/users/" + id + "/password", admin_);
  ASSERT_EQ(reset.status, 200) << reset.body;
  const std::string second = JsonText(reset.body, "password");
  EXPECT_NE(second, first);
  // The old session and the old password are tried separately, since a reset has to put an end to
  // both.
  ExpectAuthenticationRequired(Call("GET", "/api/projects", nia), "after the reset");
  EXPECT_EQ(Login("nia", first).status, 401);

  const std::string session = SignIn("nia", second);
  HttpResponse made = Call("POST", "/api/tokens", session, R"({"name":"ci","days":7})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string token = JsonText(made.body, "token");
  // The second instance listens on a port of its own, so each credential can be tried on both
  // after the removal.
  const int other_port = UnusedPort();
  Service other = StartAnother(other_port);
  // Both credentials must first work on the other instance; otherwise its later refusal would
  // prove nothing about the removal.
  for (const std::string& credential : {session, token}) {
    ASSERT_EQ(Call("GET", "/api/projects", credential, "", other_port).status, 200);
  }
  ASSERT_EQ(Call("DELETE", "/api/users/" + id, admin_).status, 200);
  // The clock starts once the removal has been answered, so the five seconds do not include the
  // time the request took.
  const auto removed = steady_clock::now();
  for (const std::string& credential : {session, token}) {
    // On the instance that carried out the removal a single try must already fail; only the other
    // one is given time.
    ExpectAuthenticationRequired(Call("GET", "/api/projects", credential), "here");
    ExpectRefusedWithinFiveSeconds(credential, removed, [&] {
      return Call("GET", "/api/projects", credential, "", other_port);
    });
  }
  EXPECT_EQ(Login("nia", second).status, 401);
  // The user's row stays with its removal time set, while the rows of their sessions and tokens
  // are gone, hence the two zeros.
  EXPECT_EQ(Rows("select login, removed is not null, (select count(*) from sessions s where "
                 "s.user_id = u.id), (select count(*) from api_tokens t where t.user_id = u.id) "
                 "from users u where login = 'nia'")[0],
            (std::vector<std::string>{"nia", "t", "0", "0"}));
  // A second removal finds nobody although the row still exists, so removed users count as absent
  // here.
  EXPECT_EQ(Call("DELETE", "/api/users/" + id, admin_).body, ErrorBody("user not found"));
}

// What a removed user wrote keeps their name, marked as removed.
TEST_F(RolesTest, ARemovedAuthorKeepsTheirNameOnCommentsAndHistory) {
  Sql("insert into projects (name, key) values ('P', 'P'); insert into statuses (name) values "
      "('S')");
  ASSERT_EQ(
      Call("POST", "/api/issues", member_, R"({"name":"I","status_id":1,"project_id":1})").status,
      200);
  ASSERT_EQ(Call("POST", "/api/issues/1/comments", member_, R"({"body":"hi"})").status, 201);
  ASSERT_EQ(Call("DELETE", "/api/users/" + UserId("mia"), admin_).status, 200);

  // Built after the removal, which works because UserId still finds the row. The same object must
  // appear as a comment's author and as the actor in the history.
  const std::string mia =
      R"({"id":)" + UserId("mia") + R"(,"login":"mia","name":"mia","removed":true})";
  EXPECT_NE(Call("GET", "/api/issues/1/comments", admin_).body.find(R"("author":)" + mia),
            std::string::npos);
  EXPECT_NE(Call("GET", "/api/issues/1/history", admin_).body.find(R"("actor":)" + mia),
            std::string::npos);
}

TEST_F(RolesTest, TokensForScriptsLiveAndEnd) {
  // 0 and 366 lie just outside the allowed 1 to 365, and leaving the days out gets the same
  // answer.
  for (std::string_view body :
       {R"({"name":"ci","days":0})", R"({"name":"ci","days":366})", R"({"name":"ci"})"}) {
    EXPECT_EQ(Call("POST", "/api/tokens", member_, body).body,
              ErrorBody("days must be between 1 and 365"))
        << body;
  }
  // A name of blanks alone counts as empty.
  EXPECT_EQ(Call("POST", "/api/tokens", member_, R"({"name":" ","days":1})").body,
            ErrorBody("name must not be empty"));

  HttpResponse made = Call("POST", "/api/tokens", member_, R"({"name":"ci","days":30})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string token = JsonText(made.body, "token");
  const std::string id = JsonNumber(made.body, "id");
  // The whole token must match: the prefix and 43 characters that need no escaping in a URL.
  EXPECT_TRUE(std::regex_match(token, std::regex("trk_[A-Za-z0-9_-]{43}"))) << token;
  EXPECT_EQ(made.body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"id\":" + id +
                           ",\"name\":\"ci\",\"token\":\"" + token + "\",\"expires\":\"" +
                           JsonText(made.body, "expires") + "\"}}\n");
  // Only the SHA-256 of the full token, prefix included, is stored. A moment has passed since its
  // creation, so slightly less than 30 days remain and rounding brings that back to 30. This has
  // to run before the token's first use, while last_used is still null.
  EXPECT_EQ(Rows("select encode(token_hash, 'hex'), round(extract(epoch from expires - now()) / "
                 "86400), last_used is null from api_tokens")[0],
            (std::vector<std::string>{Sha256Hex(token), "30", "t"}));

  // The token acts with its user's role, as a bare value or a bearer's.
  EXPECT_EQ(Call("GET", "/api/projects", "Bearer " + token).status, 200);
  EXPECT_EQ(Call("POST", "/api/projects", token, R"({"name":"By script"})").status, 201);
  EXPECT_EQ(Call("DELETE", "/api/projects/1", token).body, kNotAllowed);
  // The name and days are valid, so the refusal can only come from asking with a token instead of
  // a session.
  EXPECT_EQ(Call("POST", "/api/tokens", token, R"({"name":"more","days":365})").body,
            ErrorBody("a token cannot make tokens"));
  HttpResponse listed = Call("GET", "/api/tokens", member_);
  EXPECT_EQ(listed.status, 200);
  // Anchored at both ends, so the list holds exactly one token and no field with its secret. Its
  // last_used is now a text because the requests above used it.
  EXPECT_TRUE(std::regex_search(
      listed.body,
      std::regex("^\\{\"status\":\"Success\",\"message\":null,\"data\":\\[\\{\"id\":" + id +
                 ",\"name\":\"ci\",\"created\":\"[^\"]+\",\"last_used\":\"[^\"]+\","
                 "\"expires\":\"[^\"]+\"\\}\\]\\}\n$")))
      << listed.body;
  EXPECT_EQ(Call("GET", "/api/tokens", viewer_).body,
            "{\"status\":\"Success\",\"message\":null,\"data\":[]}\n");

  // Another user cannot revoke it; its owner can, and it is refused at once.
  EXPECT_EQ(Call("DELETE", "/api/tokens/" + id, admin_).body, ErrorBody("token not found"));
  ASSERT_EQ(Call("DELETE", "/api/tokens/" + id, member_).status, 200);
  ExpectAuthenticationRequired(Call("GET", "/api/projects", token), "a revoked token");

  // An expired token is refused.
  HttpResponse aging = Call("POST", "/api/tokens", member_, R"({"name":"old","days":1})");
  const std::string old = JsonText(aging.body, "token");
  // Moves the expiry into the past, which spares the test a wait of a day.
  Sql("update api_tokens set expires = now() - interval '1 second'");
  ExpectAuthenticationRequired(Call("GET", "/api/projects", old), "an expired token");

  // No token is ever written out again, nor logged.
  const std::string out = service_->process().Stdout() + service_->process().Stderr();
  for (const std::string& secret : {token, old}) {
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(Call("GET", "/api/tokens", member_).body.find(secret), std::string::npos);
  }
}

TEST_F(RolesTest, PasswordChangeChecksTheCurrentOneUnderTheThrottle) {
  // The current password is right here, so this request fails on length alone and is not one of
  // the wrong guesses counted below.
  EXPECT_EQ(Call("PATCH", "/api/session", member_,
                 R"({"current_password":"member password","password":"short"})")
                .body,
            ErrorBody("password must be at least 10 characters"));
  // All five wrong guesses still get 403; the throttle shows only on the attempt after them.
  for (int i = 0; i < 5; ++i) {
    HttpResponse wrong = Call("PATCH", "/api/session", member_,
                              R"({"current_password":"guess","password":"a new password"})");
    EXPECT_EQ(wrong.status, 403) << i;
    EXPECT_EQ(wrong.body, ErrorBody("wrong password")) << i;
  }
  // The failures count toward the sign-in throttle of that login.
  EXPECT_EQ(Login("mia", "member password").status, 429);
  // Even the right current password is now turned away, so guessing cannot go on through this
  // route.
  EXPECT_EQ(Call("PATCH", "/api/session", member_,
                 R"({"current_password":"member password","password":"a new password"})")
                .status,
            429);
  // Another login still gets in, which shows that the throttle is kept per login.
  EXPECT_EQ(Login("vic", "viewer password").status, 201);
}

TEST_F(RolesTest, APasswordChangeEndsTheOtherSessions) {
  const std::string other = SignIn("vic", "viewer password");
  HttpResponse changed =
      Call("PATCH", "/api/session", viewer_,
           R"({"current_password":"viewer password","password":"a new password"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  // The session that made the change survives it; the one opened at the start of the test does
  // not.
  EXPECT_EQ(Call("GET", "/api/projects", viewer_).status, 200);
  ExpectAuthenticationRequired(Call("GET", "/api/projects", other), "another session");
  EXPECT_EQ(Login("vic", "viewer password").status, 401);
  EXPECT_EQ(Login("vic", "a new password").status, 201);
}

TEST_F(RolesTest, SessionsAreListedAndEnded) {
  const std::string second = SignIn("vic", "viewer password");
  const std::string third = SignIn("vic", "viewer password");
  HttpResponse listed = Call("GET", "/api/sessions", viewer_);
  ASSERT_EQ(listed.status, 200);
  // Spells out every field of an entry in order, so an added or missing field leaves the entry
  // unmatched and the count below falls short. The groups capture the id and the current flag.
  const std::regex entry(
      "\\{\"id\":(\\d+),\"created\":\"[^\"]+\",\"last_used\":\"[^\"]+\",\"expires\":\"[^\"]+\","
      "\"address\":\"127.0.0.1\",\"current\":(true|false)\\}");
  std::vector<std::pair<std::string, std::string>> sessions;
  for (auto it = std::sregex_iterator(listed.body.begin(), listed.body.end(), entry);
       it != std::sregex_iterator(); ++it) {
    sessions.emplace_back((*it)[1], (*it)[2]);
  }
  ASSERT_EQ(sessions.size(), 3u) << listed.body;
  // The rest of the test relies on this order: entry 0 is the session asking, and entry 1 is the
  // one held in second.
  EXPECT_EQ(sessions[0].second, "true");
  EXPECT_EQ(sessions[1].second, "false");
  // The comma after the id keeps a short id from matching the start of a longer one, as 1 would in
  // 12.
  EXPECT_EQ(Call("GET", "/api/sessions", admin_).body.find("\"id\":" + sessions[1].first + ","),
            std::string::npos);

  // Someone else's session is not found; one's own ends at once.
  EXPECT_EQ(Call("DELETE", "/api/sessions/" + sessions[1].first, admin_).body,
            ErrorBody("session not found"));
  ASSERT_EQ(Call("DELETE", "/api/sessions/" + sessions[1].first, viewer_).status, 200);
  ExpectAuthenticationRequired(Call("GET", "/api/projects", second), "the ended session");
  EXPECT_EQ(Call("GET", "/api/projects", third).status, 200);

  HttpResponse others = Call("DELETE", "/api/sessions", viewer_);
  // The data is the number of sessions ended. One was ended above and the asking one is spared,
  // which leaves only third.
  EXPECT_EQ(others.body, "{\"status\":\"Success\",\"message\":null,\"data\":1}\n");
  ExpectAuthenticationRequired(Call("GET", "/api/projects", third), "every other session");
  EXPECT_EQ(Call("GET", "/api/projects", viewer_).status, 200);
}

TEST_F(RolesTest, ChangesToPeopleAreAuditedWithoutSecrets) {
  HttpResponse added = Call("POST", "/api/users", admin_, R"({"login":"ola"})");
  const std::string id = JsonNumber(added.body, "id");
  // The statuses go unchecked, since a step that failed would leave its line out of the log.
  Call("PATCH", "/api/users/" + id, admin_, R"({"role":"viewer"})");
  HttpResponse reset = Call("POST", "/api/users/" + id + "/password", admin_);
  HttpResponse made = Call("POST", "/api/tokens", admin_, R"({"name":"deploy","days":5})");
  Call("DELETE", "/api/users/" + id, admin_);
  // Each text runs to the closing brace, so no field can follow unnoticed. No role was given for
  // ola, who therefore becomes a member.
  const std::string lines[] = {
      R"("msg":"user added","actor":"root","user":"ola","role":"member"})",
      R"("msg":"role changed","actor":"root","user":"ola","role":"viewer"})",
      R"("msg":"password reset","actor":"root","user":"ola"})",
      R"("msg":"token created","actor":"root","token_id":")" + JsonNumber(made.body, "id") +
          R"(","token_name":"deploy"})",
      R"("msg":"user removed","actor":"root","user":"ola"})",
  };
  // Output may arrive after the answer, so this waits up to 500 times 10 ms, or 5 s, for the line
  // of the last action.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (service_->process().Stdout().find(lines[4]) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string out = service_->process().Stdout();
  for (const std::string& line : lines) EXPECT_NE(out.find(line), std::string::npos) << line;
  for (const std::string& secret :
       {JsonText(added.body, "password"), JsonText(reset.body, "password"),
        JsonText(made.body, "token")}) {
    EXPECT_EQ((out + service_->process().Stderr()).find(secret), std::string::npos);
  }
}

// Without sign-in there are no roles: the account routes do not exist, and
// the description is served.
class OpenRolesTest : public SignInTest {
  // Derives from SignInTest and not from RolesTest, whose set-up signs users in, which this
  // service does not ask for.
  std::vector<std::string> Environment() const override { return {"AUTH_REQUIRED=false"}; }
};

TEST_F(OpenRolesTest, TheDescriptionIsServedAndTheAccountRoutesAreAbsent) {
  HttpResponse description = Get("/api/openapi.json");
  EXPECT_EQ(description.status, 200);
  EXPECT_EQ(description.Header("Content-Type"), "application/json");
  EXPECT_TRUE(description.body.starts_with("{\n  \"openapi\": \"3.1.0\",")) << description.body;
  // A path without a route gets an HTML page with status 200, so only the content type tells that
  // the route is absent.
  for (std::string_view target : {"/api/tokens", "/api/account", "/api/sessions"}) {
    HttpResponse page = Get(target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8") << target;
  }
}

// Asks without a credential while sign-in is required, and expects the description to name the
// bearer scheme.
TEST_F(RolesTest, TheDescriptionIsOpen) {
  HttpResponse description = Get("/api/openapi.json");
  EXPECT_EQ(description.status, 200);
  EXPECT_NE(description.body.find("\"bearer\""), std::string::npos);
}

}  // namespace
}  // namespace tracker::testing
