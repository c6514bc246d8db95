// The people of a team as the API shows them: the users' list for pickers, and
// the display name that each user sets for themselves.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/auth/fixture.h"

namespace tracker::testing {
namespace {

// `data` goes in as raw JSON, so callers write its quotes and escapes themselves.
std::string Success(const std::string& data) {
  return "{\"status\":\"Success\",\"message\":null,\"data\":" + data + "}\n";
}

// The answer without the users' last sign-in times, which the clock sets.
std::string WithoutSignInTimes(const std::string& body) {
  // The comma before the member is removed with it, so the rest stays well-formed:
  // {"id":1,"last_sign_in":"..."} becomes {"id":1}. This relies on the member not being the first
  // of its object.
  return std::regex_replace(body, std::regex(",\"last_sign_in\":\"[^\"]+\""), "");
}

// The message is not escaped here; a caller whose message holds quotes must pass them already
// escaped, as the unknown field case below does.
std::string Failure(const std::string& message) {
  return "{\"status\":\"Error\",\"message\":\"" + message + "\",\"data\":null}\n";
}

TEST_F(SignInTest, UsersListShowsLoginsAndDisplayNamesAndEachUserRenamesThemselves) {
  ExitStatus added = Tool({"add", "alice", "--name", "Alice <Liddell>"}, "pw\n");
  ASSERT_EQ(added.code, 0) << added.err;
  AddUser("bob", "pw");
  const std::string alice = SignIn("alice", "pw");
  const std::string bob = SignIn("bob", "pw");

  // Bob was added without a name, so the list shows his login in its place.
  EXPECT_EQ(WithoutSignInTimes(Call("GET", "/api/users", alice).body),
            Success("[{\"id\":1,\"login\":\"alice\",\"name\":\"Alice \\u003cLiddell\\u003e\","
                    "\"role\":\"member\"},"
                    "{\"id\":2,\"login\":\"bob\",\"name\":\"bob\",\"role\":\"member\"}]"));
  EXPECT_EQ(Call("GET", "/api/users", std::nullopt).status, 401);

  // The spaces around the name are trimmed before it is stored and returned.
  HttpResponse renamed = Call("PATCH", "/api/session", bob, "{\"name\":\"  Bobby Tables \"}");
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(WithoutSignInTimes(renamed.body),
            Success("{\"id\":2,\"login\":\"bob\",\"name\":\"Bobby Tables\",\"role\":\"member\"}"));
  // A body without a name changes nothing and gives the current user. The two bodies are compared
  // whole, sign-in time included, so that time must not move with a request.
  EXPECT_EQ(Call("PATCH", "/api/session", bob, "{}").body, renamed.body);
  EXPECT_EQ(WithoutSignInTimes(Call("GET", "/api/users", bob).body),
            Success("[{\"id\":1,\"login\":\"alice\",\"name\":\"Alice \\u003cLiddell\\u003e\","
                    "\"role\":\"member\"},"
                    "{\"id\":2,\"login\":\"bob\",\"name\":\"Bobby Tables\",\"role\":\"member\"}]"));
  // The session's own answer stays as it was.
  EXPECT_EQ(JsonText(Call("GET", "/api/session", bob).body, "login"), "bob");

  // The first name holds a space, an escaped tab and a space, so it is empty once trimmed. The
  // second is 101 bytes, one over the limit. The third has a control character inside, where
  // trimming cannot remove it. The last shows that a user cannot change the login this way, as the
  // field is unknown.
  const struct {
    std::string body;
    unsigned status;
    std::string answer;
  } refused[] = {
      {"{\"name\":\" \\t \"}", 400, Failure("name must not be empty")},
      {"{\"name\":\"" + std::string(101, 'x') + "\"}", 400,
       Failure("name must be at most 100 bytes")},
      {"{\"name\":\"a\\u0007b\"}", 400, Failure("name must not hold control characters")},
      {"{\"login\":\"root\"}", 400, Failure("json: unknown field \\\"login\\\"")},
  };
  for (const auto& c : refused) {
    HttpResponse answer = Call("PATCH", "/api/session", bob, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  EXPECT_EQ(Call("PATCH", "/api/session", std::nullopt, "{\"name\":\"x\"}").status, 401);
  // Bob keeps the name from his one accepted change, so none of the refused bodies was stored. The
  // coalesce would show a missing name as "-".
  EXPECT_EQ(Rows("select login, coalesce(name, '-') from users order by id"),
            (std::vector<std::vector<std::string>>{{"alice", "Alice <Liddell>"},
                                                   {"bob", "Bobby Tables"}}));
}

TEST_F(SignInTest, TheSignedInUserAuthorsCommentsAndOnlyTheAuthorChangesThem) {
  ExitStatus added = Tool({"add", "alice", "--name", "Alice"}, "pw\n");
  ASSERT_EQ(added.code, 0) << added.err;
  AddUser("bob", "pw");
  const std::string alice = SignIn("alice", "pw");
  const std::string bob = SignIn("bob", "pw");
  // Two statuses are needed so that the issue can be moved from one to the other and back further
  // down.
  Sql("insert into projects (name, key) values ('P', 'P'); insert into statuses (name) values "
      "('S'), ('T')");
  ASSERT_EQ(
      Call("POST", "/api/issues", alice, R"({"name":"I","status_id":1,"project_id":1})").status,
      200);

  HttpResponse created = Call("POST", "/api/issues/1/comments", alice, R"({"body":"mine"})");
  EXPECT_EQ(created.status, 201);
  EXPECT_NE(created.body.find(R"("author":{"id":1,"login":"alice","name":"Alice"},"body":"mine")"),
            std::string::npos)
      << created.body;
  // Bob is signed in, so the refusal is a 403 and not a 401. Both pairs deduce to two const char
  // pointers, which the list needs to have a single element type.
  for (const auto& [method, body] :
       {std::pair{"PATCH", R"({"body":"bob's now"})"}, std::pair{"DELETE", ""}}) {
    HttpResponse refused = Call(method, "/api/comments/1", bob, body);
    EXPECT_EQ(refused.status, 403) << method;
    EXPECT_EQ(refused.body, Failure("not the author")) << method;
  }
  EXPECT_EQ(Call("PATCH", "/api/comments/1", alice, R"({"body":"still mine"})").status, 200);
  EXPECT_EQ(Rows("select body from comments"),
            (std::vector<std::vector<std::string>>{{"still mine"}}));
  EXPECT_EQ(Call("GET", "/api/issues/1/comments", std::nullopt).status, 401);

  // Every write names its actor: bob moves and assigns, alice comments.
  ASSERT_EQ(Call("PATCH", "/api/issues/1", bob, R"({"status_id":2,"assignee_id":2})").status, 200);
  // The issue is in status 2 after the request above, so placing it among the positions of status
  // 1 moves it back and makes a second "moved" entry.
  ASSERT_EQ(Call("POST", "/api/issues/positions", bob, R"({"status_id":1,"positions":[1]})").status,
            200);
  ASSERT_EQ(Call("DELETE", "/api/comments/1", alice).status, 200);
  // One request can leave several entries: bob's PATCH of status and assignee gives "moved" and
  // then "assigned". Bob's refused attempts on the comment leave none.
  EXPECT_EQ(Rows("select kind, u.login from issue_history h join users u on u.id = h.actor_id "
                 "order by h.id"),
            (std::vector<std::vector<std::string>>{{"created", "alice"},
                                                   {"commented", "alice"},
                                                   {"comment_edited", "alice"},
                                                   {"moved", "bob"},
                                                   {"assigned", "bob"},
                                                   {"moved", "bob"},
                                                   {"comment_deleted", "alice"}}));
  // With a limit of one the answer must hold the newest entry, the deletion of the comment, and
  // not the oldest, "created".
  HttpResponse history = Call("GET", "/api/issues/1/history?limit=1", alice);
  EXPECT_NE(history.body.find(R"("actor":{"id":1,"login":"alice","name":"Alice"},)"
                              R"("kind":"comment_deleted")"),
            std::string::npos)
      << history.body;
}

class OpenPeopleTest : public SignInTest {
  std::vector<std::string> Environment() const override { return {"AUTH_REQUIRED=false"}; }
};

TEST_F(OpenPeopleTest, UsersListNeedsNoSignInWhenTheApiIsOpen) {
  // Without users the list must be an empty array and not null.
  EXPECT_EQ(Get("/api/users").body, Success("[]"));
  AddUser("carol", "pw");
  // Carol has never signed in, so her entry has no last_sign_in member and the body can be
  // compared as it is.
  EXPECT_EQ(Get("/api/users").body,
            Success("[{\"id\":1,\"login\":\"carol\",\"name\":\"carol\",\"role\":\"member\"}]"));
}

}  // namespace
}  // namespace tracker::testing
