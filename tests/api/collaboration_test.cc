// Working together on a card through the API with sign-in off: comments, an
// issue's assignee, the history of every write, and their events.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/api/fixture.h"
#include "tests/support/event_stream.h"

namespace tracker::testing {
namespace {

using Table = std::vector<std::vector<std::string>>;

// One project, the columns 1 and 2, issues 1 and 2 in column 1, and the users
// ann (1, named Ann) and ben (2).
class CollaborationTest : public ApiTest {
 protected:
  // The base set-up comes first, as it provides the database that these rows go into. No ids are
  // given, so the order of the rows decides them: 'one' becomes issue 1. Rows put in by SQL leave
  // no history, which the tests that count entries rely on.
  void SetUp() override {
    ApiTest::SetUp();
    Sql("insert into projects (name, description, key) values ('Backend', '', 'BAC');"
        "insert into statuses (name, description) values ('To do', ''), ('Done', '');"
        "insert into issues (name, description, position, project_id, status_id) values "
        "('one', '', 0, 1, 1), ('two', '', 1, 1, 1);"
        "insert into users (login, password_hash, name) values ('ann', 'x', 'Ann'), "
        "('ben', 'x', null)");
  }

  HttpResponse Patch(std::string_view target, std::string_view body) {
    return Http("PATCH", target, body, {{"Content-Type", "application/json"}});
  }

  // kind, actor, data of an issue's entries, oldest first.
  Table History(int issue) {
    // A null actor reads as "-". The data is the database's own rendering, with a space after each
    // colon and "to" ahead of "from", so it differs from what the history route answers for the
    // same entry.
    return Rows(
        "select kind, coalesce(actor_id::text, '-'), data::text from issue_history "
        "where issue_id = " +
        std::to_string(issue) + " order by id");
  }
};

TEST_F(CollaborationTest, CommentsAreCreatedListedEditedAndRemovedWithoutAnAuthor) {
  HttpResponse created = Post("/api/issues/1/comments", R"({"body":"first <b>look</b>"})");
  EXPECT_EQ(created.status, 201);
  // With sign-in off there is no author to name, hence null. Only the time varies between runs,
  // and WithoutCreated turns it into "T".
  EXPECT_EQ(WithoutCreated(created.body),
            Success(R"({"id":1,"issue_id":1,"author":null,"body":"first \u003cb\u003elook)"
                    R"(\u003c/b\u003e","created":"T","edited":null})"));
  // The second comment takes id 2 and the one on issue 2 takes id 3. The list below must hold the
  // first two and not the third.
  ASSERT_EQ(Post("/api/issues/1/comments", R"({"body":"second"})").status, 201);
  ASSERT_EQ(Post("/api/issues/2/comments", R"({"body":"elsewhere"})").status, 201);

  HttpResponse listed = Get("/api/issues/1/comments");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(WithoutCreated(listed.body),
            Success(R"([{"id":1,"issue_id":1,"author":null,"body":"first \u003cb\u003elook)"
                    R"(\u003c/b\u003e","created":"T","edited":null},)"
                    R"({"id":2,"issue_id":1,"author":null,"body":"second","created":"T",)"
                    R"("edited":null}])"));

  HttpResponse edited = Patch("/api/comments/2", R"({"body":"second, better"})");
  EXPECT_EQ(edited.status, 200);
  // An edit sets a second time, which WithoutCreated does not replace, so the answer is checked in
  // fragments: the new body in its place, then "edited" no longer null.
  EXPECT_NE(edited.body.find(R"("body":"second, better","created":")"), std::string::npos);
  EXPECT_EQ(edited.body.find(R"("edited":null)"), std::string::npos) << edited.body;
  HttpResponse removed = Delete("/api/comments/1");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, Success("1"));
  EXPECT_EQ(Rows("select id, issue_id, body from comments order by id"),
            (Table{{"2", "1", "second, better"}, {"3", "2", "elsewhere"}}));
  // An issue carries its count, in the list too.
  EXPECT_NE(Get("/api/issues/1").body.find(R"("key":"BAC"},"comment_count":1}})"),
            std::string::npos);
  // The closing bracket in the fragment ties it to the last card, issue 2, with its one comment.
  // Issue 1 above is also at 1: two written, one removed.
  EXPECT_NE(Get("/api/issues/").body.find(R"("key":"BAC"},"comment_count":1}])"),
            std::string::npos);
}

TEST_F(CollaborationTest, CommentFailuresAnswer400AndChangeNothing) {
  // This comment gets id 1. It is the target of the refused edit in the table and the only row
  // that may be left at the end.
  ASSERT_EQ(Post("/api/issues/1/comments", R"({"body":"kept"})").status, 201);
  // The requests are lambdas, so each is sent when the loop reaches it and not while the table is
  // built. An issue id too large for 32 bits is answered as not found, while a comment id that is
  // no number gets the parser's message.
  const struct {
    std::function<HttpResponse()> request;
    std::string message;
  } cases[] = {
      {[&] { return Post("/api/issues/1/comments", R"({"body":" \n\t "})"); },
       "body must not be empty"},
      {[&] { return Post("/api/issues/1/comments", "{}"); }, "body must not be empty"},
      {[&] {
         // 64 * 1024 + 1 is 65537 bytes, one more than the limit allows.
         return Post("/api/issues/1/comments",
                     R"({"body":")" + std::string(64 * 1024 + 1, 'x') + R"("})");
       },
       "body must be at most 65536 bytes"},
      {[&] { return Post("/api/issues/1/comments", R"({"text":"x"})"); },
       "json: unknown field \"text\""},
      {[&] { return Post("/api/issues/99/comments", R"({"body":"x"})"); }, "issue not found"},
      {[&] { return Post("/api/issues/99999999999/comments", R"({"body":"x"})"); },
       "issue not found"},
      {[&] { return Get("/api/issues/99/comments"); }, "issue not found"},
      {[&] { return Patch("/api/comments/9", R"({"body":"x"})"); }, "comment not found"},
      {[&] { return Patch("/api/comments/1", R"({"body":""})"); }, "body must not be empty"},
      {[&] { return Delete("/api/comments/9"); }, "comment not found"},
      {[&] { return Delete("/api/comments/x"); }, "ParseUint: parsing \"x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    HttpResponse answer = c.request();
    EXPECT_EQ(answer.status, 400) << c.message;
    EXPECT_EQ(MessageOf(answer), c.message);
  }
  // "t" is the database's true: the refused edit with an empty body did not even set the edited
  // time.
  EXPECT_EQ(Rows("select id, body, edited is null from comments"), (Table{{"1", "kept", "t"}}));
  // One entry, from the comment made before the loop; the refused requests added none.
  EXPECT_EQ(History(1), (Table{{"commented", "-", R"({"comment_id": 1})"}}));
  // An issue with no comments lists none.
  EXPECT_EQ(Get("/api/issues/2/comments").body, Success("[]"));
}

TEST_F(CollaborationTest, AnAssigneeIsSetChangedAndRemovedAndShownOnlyWhenSet) {
  // Kept whole as the baseline: the answer after assigning is built from it, and the one after
  // clearing must equal it.
  const std::string unassigned = Get("/api/issues/1").body;
  EXPECT_EQ(unassigned.find("assignee_id"), std::string::npos);

  HttpResponse assigned = Patch("/api/issues/1", R"({"assignee_id":2})");
  EXPECT_EQ(assigned.status, 200);
  // Cutting three characters off each answer removes the closing braces of the issue and of the
  // envelope. What remains may differ only by the new key, which therefore comes last in the
  // issue.
  EXPECT_EQ(assigned.body.substr(0, assigned.body.size() - 3),
            unassigned.substr(0, unassigned.size() - 3) + R"(,"assignee_id":2)");
  EXPECT_EQ(Get("/api/issues/1").body, assigned.body);
  const std::string list = Get("/api/issues/").body;
  // The fragment runs on into card 2, which pins the assignee to card 1.
  EXPECT_NE(list.find(R"("key":"BAC"},"assignee_id":2},{"id":2,)"), std::string::npos) << list;
  EXPECT_NE(Get("/api/issues/?project=bac").body.find(R"("assignee_id":2})"), std::string::npos);

  // The name alone would be accepted. Sent with an unknown user it must not be stored either, so
  // the row below still reads 'one' and 2.
  HttpResponse unknown = Patch("/api/issues/1", R"({"assignee_id":9,"name":"renamed"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(MessageOf(unknown), "user not found");
  EXPECT_EQ(Rows("select name, assignee_id from issues where id = 1"), (Table{{"one", "2"}}));
  // User 1 exists, so the missing issue is what gets reported.
  EXPECT_EQ(MessageOf(Patch("/api/issues/9", R"({"assignee_id":1})")), "issue not found");

  EXPECT_EQ(Patch("/api/issues/1", R"({"assignee_id":1})").status, 200);
  HttpResponse cleared = Patch("/api/issues/1", R"({"assignee_id":null})");
  EXPECT_EQ(cleared.status, 200);
  // Equal to the baseline to the byte: a cleared assignee drops the key instead of showing null.
  EXPECT_EQ(cleared.body, unassigned);
  // A removed user leaves the issues they had unassigned.
  EXPECT_EQ(Patch("/api/issues/2", R"({"assignee_id":2})").status, 200);
  // The user is removed by SQL, past the API, so no request handler gets the chance to clear the
  // assignee first.
  Sql("delete from users where id = 2");
  EXPECT_EQ(Get("/api/issues/2").body.find("assignee_id"), std::string::npos);
}

// Runs the writes that count first, then the failing ones, and only then reads the history.
// Entries 1 to 7 come from issue 3 up to its unassignment, 8 from issue 1 changing column, and 9
// to 11 from the comment on issue 3.
TEST_F(CollaborationTest, EveryWriteLeavesExactlyItsEntryAndFailedWritesNone) {
  ASSERT_EQ(Post("/api/issues", R"({"name":"three","status_id":1,"project_id":1})").status, 200);
  // name, description, status and assignee at once: one entry per field.
  ASSERT_EQ(Patch("/api/issues/3", R"({"name":"3","description":"d","status_id":2,)"
                                   R"("assignee_id":1})")
                .status,
            200);
  // The same values again change nothing and record nothing.
  ASSERT_EQ(Patch("/api/issues/3", R"({"name":"3","description":"d","status_id":2,)"
                                   R"("assignee_id":1})")
                .status,
            200);
  // Going straight from user 1 to user 2 is one "assigned" entry, with no "unassigned" in between.
  ASSERT_EQ(Patch("/api/issues/3", R"({"assignee_id":2})").status, 200);
  ASSERT_EQ(Patch("/api/issues/3", R"({"assignee_id":null})").status, 200);
  // Nobody is assigned any more, so the second null records nothing. The entry from the first
  // names user 2, the one taken off.
  ASSERT_EQ(Patch("/api/issues/3", R"({"assignee_id":null})").status, 200);
  // A re-order within the column is no history; a card from another column is.
  ASSERT_EQ(Post("/api/issues/positions", R"({"status_id":2,"positions":[3]})").status, 200);
  // Card 3 is already in column 2 and card 1 comes from column 1, so this batch adds one "moved"
  // entry, to issue 1.
  ASSERT_EQ(Post("/api/issues/positions", R"({"status_id":2,"positions":[1,3]})").status, 200);
  ASSERT_EQ(Post("/api/issues/3/comments", R"({"body":"c"})").status, 201);
  ASSERT_EQ(Patch("/api/comments/1", R"({"body":"c2"})").status, 200);
  // The entries about the comment outlive it: all three are still expected below with comment_id
  // 1.
  ASSERT_EQ(Delete("/api/comments/1").status, 200);

  // Failed and rolled-back writes.
  EXPECT_EQ(Patch("/api/issues/3", R"({"name":"x","status_id":9})").status, 400);
  EXPECT_EQ(Patch("/api/issues/3", R"({"name":"x","assignee_id":9})").status, 400);
  // Card 3 exists and would move back to column 1, but 99 does not exist. The batch is undone as a
  // whole, so no "moved" entry for card 3 may remain.
  EXPECT_EQ(Post("/api/issues/positions", R"({"status_id":1,"positions":[3,99]})").status, 500);
  EXPECT_EQ(Post("/api/issues", R"({"name":"x","status_id":9,"project_id":1})").status, 400);
  EXPECT_EQ(Post("/api/issues/99/comments", R"({"body":"c"})").status, 400);

  // One PATCH with four fields gives the four entries from "renamed" to the first "assigned", in
  // this order whatever the order of keys in the body. A new description is noted without its
  // text.
  EXPECT_EQ(History(3), (Table{
                            {"created", "-", R"({"status_id": 1})"},
                            {"renamed", "-", R"({"to": "3", "from": "three"})"},
                            {"described", "-", "{}"},
                            {"moved", "-", R"({"to_status_id": 2, "from_status_id": 1})"},
                            {"assigned", "-", R"({"user_id": 1})"},
                            {"assigned", "-", R"({"user_id": 2})"},
                            {"unassigned", "-", R"({"user_id": 2})"},
                            {"commented", "-", R"({"comment_id": 1})"},
                            {"comment_edited", "-", R"({"comment_id": 1})"},
                            {"comment_deleted", "-", R"({"comment_id": 1})"},
                        }));
  EXPECT_EQ(History(1), (Table{{"moved", "-", R"({"to_status_id": 2, "from_status_id": 1})"}}));
  // Ten entries for issue 3 and one for issue 1. The total also catches an entry left on some
  // other issue by a failed write.
  EXPECT_EQ(Rows("select count(*) from issue_history")[0][0], "11");

  // The route: newest first, with the data each kind needs, in pages.
  HttpResponse page = Get("/api/issues/3/history?limit=2");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(WithoutCreated(page.body),
            Success(R"([{"id":11,"issue_id":3,"actor":null,"kind":"comment_deleted",)"
                    R"("created":"T","data":{"comment_id":1}},)"
                    R"({"id":10,"issue_id":3,"actor":null,"kind":"comment_edited",)"
                    R"("created":"T","data":{"comment_id":1}}])"));
  // The bound itself is excluded: before=5 with limit=3 gives 4, 3 and 2. A client gets the next
  // page by passing the last id it received.
  EXPECT_EQ(WithoutCreated(Get("/api/issues/3/history?before=5&limit=3").body),
            Success(R"([{"id":4,"issue_id":3,"actor":null,"kind":"moved","created":"T",)"
                    R"("data":{"from_status_id":1,"to_status_id":2}},)"
                    R"({"id":3,"issue_id":3,"actor":null,"kind":"described","created":"T",)"
                    R"("data":{}},)"
                    R"({"id":2,"issue_id":3,"actor":null,"kind":"renamed","created":"T",)"
                    R"("data":{"from":"three","to":"3"}}])"));
  // Without a limit the page still reaches back to the oldest of the ten entries. "created"
  // appears twice here, as the kind and as the key of the time.
  EXPECT_NE(Get("/api/issues/3/history").body.find(R"("kind":"created","created":")"),
            std::string::npos);
  // Entry 1 is the oldest, so nothing precedes it, and the end of the pages is an empty list and
  // not an error.
  EXPECT_EQ(Get("/api/issues/3/history?before=1").body, Success("[]"));
  // Issue 2 exists but was never written to through the API: an empty list, whereas the unknown
  // issue 99 is refused below.
  EXPECT_EQ(Get("/api/issues/2/history").body, Success("[]"));
  // 0 and 101 lie just outside the accepted range, and a limit that is no number gets the same
  // message.
  const struct {
    std::string target, message;
  } refused[] = {
      {"/api/issues/3/history?limit=0", "limit must be between 1 and 100"},
      {"/api/issues/3/history?limit=101", "limit must be between 1 and 100"},
      {"/api/issues/3/history?limit=ten", "limit must be between 1 and 100"},
      {"/api/issues/3/history?before=-1", "before must be an entry's id"},
      {"/api/issues/99/history", "issue not found"},
  };
  for (const auto& c : refused) {
    HttpResponse answer = Get(c.target);
    EXPECT_EQ(answer.status, 400) << c.target;
    EXPECT_EQ(MessageOf(answer), c.message) << c.target;
  }
  // Any other path below an issue is still the whole list.
  EXPECT_EQ(Get("/api/issues/3/anything").body, Get("/api/issues/").body);
}

TEST_F(CollaborationTest, RemovingAnIssueTakesItsCommentsAndHistory) {
  ASSERT_EQ(Post("/api/issues/1/comments", R"({"body":"a"})").status, 201);
  ASSERT_EQ(Post("/api/issues/2/comments", R"({"body":"b"})").status, 201);
  ASSERT_EQ(Delete("/api/issues/1").status, 200);
  // Issue 2 is the control: its comment and history must survive the removal of issue 1.
  EXPECT_EQ(Rows("select issue_id from comments"), (Table{{"2"}}));
  EXPECT_EQ(Rows("select distinct issue_id from issue_history"), (Table{{"2"}}));
  // Once the issue is gone its comments route fails instead of listing nothing.
  EXPECT_EQ(MessageOf(Get("/api/issues/1/comments")), "issue not found");
}

TEST_F(CollaborationTest, CommentWritesAndAssignmentsPublishTheirEvents) {
  // Opened ahead of the first write, so that the stream is there to carry its event.
  EventStream stream;
  // The rows depend on each other: the first creates comment 1, later ones edit and delete it, and
  // the last finds it gone. An assignment is published as a plain issue update that does not name
  // the assignee, and a deleted comment's event still names its issue.
  const struct {
    std::function<HttpResponse()> write;
    int status;
    std::string event;  // empty: none
  } cases[] = {
      {[&] { return Post("/api/issues/2/comments", R"({"body":"x"})"); }, 201,
       R"(comment {"op":"created","id":1,"issue_id":2})"},
      {[&] { return Post("/api/issues/9/comments", R"({"body":"x"})"); }, 400, ""},
      {[&] { return Patch("/api/comments/1", R"({"body":"y"})"); }, 200,
       R"(comment {"op":"updated","id":1,"issue_id":2})"},
      {[&] { return Patch("/api/issues/2", R"({"assignee_id":1})"); }, 200,
       R"(issue {"op":"updated","id":2,"project_id":1,"status_id":1})"},
      {[&] { return Patch("/api/issues/2", R"({"assignee_id":7})"); }, 400, ""},
      {[&] { return Delete("/api/comments/1"); }, 200,
       R"(comment {"op":"deleted","id":1,"issue_id":2})"},
      {[&] { return Delete("/api/comments/1"); }, 400, ""},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // EXPECT lets the remaining writes run after a wrong status, so one failure does not hide the
    // others.
    EXPECT_EQ(c.write().status, c.status) << c.event;
    if (!c.event.empty()) expected.push_back(c.event);
  }
  std::vector<std::string> received;
  // Reads until as many events as expected have come, or stops early when the stream yields none,
  // in which case the comparison shows what is missing. Order counts too: an event from the
  // refused comment on issue 9 would take second place and break the match.
  while (received.size() < expected.size()) {
    std::optional<StreamEvent> event = stream.NextEvent();
    if (!event) break;
    received.push_back(event->type + " " + event->data);
  }
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace tracker::testing
