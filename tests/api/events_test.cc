// The event stream: one event per committed change, none for what rolls back.
#include "internal/events/events.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/api/fixture.h"
#include "tests/support/event_stream.h"

namespace tracker::testing {
namespace {

class EventsTest : public ApiTest {
 protected:
  // ApiTest has no PATCH helper of its own, so this one adds it with the same JSON content type
  // that Post and Put send.
  HttpResponse Patch(std::string_view target, std::string_view body) {
    return Http("PATCH", target, body, {{"Content-Type", "application/json"}});
  }

  // True once `processes` services have their connection listening to the
  // events channel: a process may answer requests before its LISTEN is in.
  bool Listening(int processes) {
    return Eventually([&] {
      return Rows(
                 "select count(*) from pg_stat_activity where datname = current_database() and "
                 "query like 'listen %'")[0][0] == std::to_string(processes);
    });
  }
};

// A write through the API, its answer's status, and the event it publishes.
struct WriteCase {
  std::function<HttpResponse()> write;
  int status;
  std::string type;  // empty: no event
  std::string data;
};

// The keys of a JSON object's top level, in order (for event data: no quote
// within a string).
std::vector<std::string_view> KeysOf(std::string_view object) {
  std::vector<std::string_view> keys;
  int depth = 0;
  bool key_next = false;
  for (size_t at = 0; at < object.size(); ++at) {
    const char c = object[at];
    if (c == '"') {
      const size_t end = object.find('"', at + 1);
      if (key_next) keys.push_back(object.substr(at + 1, end - at - 1));
      key_next = false;
      at = end;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    key_next = depth == 1 && (c == '{' || c == ',');
  }
  return keys;
}

TEST_F(EventsTest, EveryCommittedWritePublishesItsEventAndFailedOnesNothing) {
  EventStream stream;
  ASSERT_EQ(stream.status(), 200);
  EXPECT_NE(stream.header().find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(stream.header().find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(stream.header().find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(Get("/metrics").body.find("\ntracker_event_streams_open 1\n"), std::string::npos);

  const WriteCase cases[] = {
      {[&] { return Post("/api/projects", R"({"name":"Backend"})"); }, 201, "project",
       R"({"op":"created","id":1})"},
      {[&] { return Put("/api/projects/1", R"({"name":"Back","description":""})"); }, 200,
       "project", R"({"op":"updated","id":1})"},
      {[&] { return Put("/api/projects/9", R"({"name":"x","description":""})"); }, 400, "", ""},
      {[&] { return Post("/api/statuses", R"({"name":"To do"})"); }, 200, "status",
       R"({"op":"created","id":1})"},
      {[&] { return Post("/api/statuses", R"({"name":"Done"})"); }, 200, "status",
       R"({"op":"created","id":2})"},
      {[&] { return Post("/api/issues", R"({"name":"a","status_id":1,"project_id":1})"); }, 200,
       "issue", R"({"op":"created","id":1,"project_id":1,"status_id":1})"},
      {[&] { return Post("/api/issues", R"({"name":"b","status_id":1,"project_id":1})"); }, 200,
       "issue", R"({"op":"created","id":2,"project_id":1,"status_id":1})"},
      {[&] { return Post("/api/issues", R"({"name":"c","status_id":9,"project_id":1})"); }, 400, "",
       ""},
      {[&] { return Patch("/api/issues/1", R"({"status_id":2})"); }, 200, "issue",
       R"({"op":"updated","id":1,"project_id":1,"status_id":2})"},
      {[&] { return Patch("/api/issues/1", R"({"name":"x","status_id":9})"); }, 400, "", ""},
      {[&] { return Patch("/api/issues/1", "{}"); }, 200, "", ""},
      {[&] { return Post("/api/issues/positions", R"({"status_id":2,"positions":[2,1]})"); }, 200,
       "positions", R"({"status_id":2,"ids":[2,1]})"},
      // A list that names a card twice gives each its last place.
      {[&] { return Post("/api/issues/positions", R"({"status_id":2,"positions":[1,2,1]})"); }, 200,
       "positions", R"({"status_id":2,"ids":[2,1]})"},
      // A batch with a failing row rolls back whole, its notification too.
      {[&] { return Post("/api/issues/positions", R"({"status_id":1,"positions":[1,99]})"); }, 500,
       "", ""},
      {[&] { return Delete("/api/issues/2"); }, 200, "issue",
       R"({"op":"deleted","id":2,"project_id":1,"status_id":2})"},
      {[&] { return Delete("/api/issues/2"); }, 400, "", ""},
      {[&] { return Delete("/api/statuses/1"); }, 200, "status", R"({"op":"deleted","id":1})"},
      {[&] { return Delete("/api/projects/1"); }, 200, "project", R"({"op":"deleted","id":1})"},
      {[&] { return Delete("/api/projects/1"); }, 400, "", ""},
  };
  std::vector<std::string> expected;
  for (const WriteCase& c : cases) {
    HttpResponse answer = c.write();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (!c.type.empty()) expected.push_back(c.type + " " + c.data);
  }
  std::vector<std::string> received;
  std::vector<int> ids;
  while (received.size() < expected.size()) {
    std::optional<StreamEvent> event = stream.NextEvent();
    if (!event) break;
    received.push_back(event->type + " " + event->data);
    ids.push_back(std::stoi(event->id));
  }
  EXPECT_EQ(received, expected);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
  // Nothing else was published: the next event is the next write's.
  Post("/api/projects", R"({"name":"Later"})");
  std::optional<StreamEvent> next = stream.NextEvent();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->data, R"({"op":"created","id":2})");
}

// A quiet stream outlives the idle timeout of 10 s: a comment keeps it going.
TEST_F(EventsTest, QuietStreamGetsAKeepAliveCommentAndStaysOpen) {
  EventStream stream;
  // The 25 s given here reach well past the idle timeout, leaving time for the comment to arrive.
  std::optional<StreamEvent> comment = stream.Next(std::chrono::seconds(25));
  ASSERT_TRUE(comment.has_value());
  EXPECT_EQ(comment->type, ":");
  // A write after the quiet time proves that the stream still delivers events and is not merely
  // open.
  Post("/api/projects", R"({"name":"Backend"})");
  std::optional<StreamEvent> event = stream.NextEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->type, "project");
}

// Two processes on one database, each listening on its own address: a write
// through one reaches the streams of the other, through the database.
TEST_F(EventsTest, AWriteThroughOneProcessReachesTheStreamsOfAnother) {
  Service other(pg_, Service::Options{.dbname = db_, .set = {"TZ=UTC"}, .port = 3001});
  // A process hears the database's events once its own connection listens,
  // which may come after it answers requests.
  ASSERT_TRUE(Listening(2));
  EventStream here;
  EventStream there(EventStream::Options{.port = 3001});
  ASSERT_EQ(Post("/api/projects", R"({"name":"Backend"})").status, 201);
  ASSERT_EQ(Http("POST", "/api/statuses", R"({"name":"To do"})", {}, 3001).status, 200);
  for (EventStream* stream : {&here, &there}) {
    std::optional<StreamEvent> project = stream->NextEvent();
    std::optional<StreamEvent> status = stream->NextEvent();
    ASSERT_TRUE(project.has_value() && status.has_value());
    EXPECT_EQ(project->type + " " + project->data, R"(project {"op":"created","id":1})");
    EXPECT_EQ(status->type + " " + status->data, R"(status {"op":"created","id":1})");
  }
}

// Every kind of the table reaches a stream from a write through the API, with
// the keys that the table names for it; `reset` from a batch whose event would
// be too large for a notification.
TEST_F(EventsTest, EveryKindOfTheTableReachesAStreamWithTheKeysItNames) {
  // Cards enough that the event of a batch of them all is past the limit.
  constexpr int kCards = 2000;
  Sql("insert into projects (name, key) values ('p', 'P');"
      "insert into statuses (name) values ('s1'), ('s2');"
      "insert into issues (name, position, project_id, status_id) "
      "select 'x', n, 1, 1 from generate_series(1, " +
      std::to_string(kCards) + ") n");
  std::string every_card;
  for (int id = 1; id <= kCards; ++id) every_card += (id > 1 ? "," : "") + std::to_string(id);
  EventStream stream;

  const WriteCase cases[] = {
      {[&] { return Post("/api/projects", R"({"name":"Backend"})"); }, 201, "project",
       R"({"op":"created","id":2})"},
      {[&] { return Put("/api/projects/2", R"({"name":"Back","description":""})"); }, 200,
       "project", R"({"op":"updated","id":2})"},
      {[&] { return Post("/api/statuses", R"({"name":"Done"})"); }, 200, "status",
       R"({"op":"created","id":3})"},
      {[&] { return Post("/api/issues", R"({"name":"a","status_id":3,"project_id":2})"); }, 200,
       "issue", R"({"op":"created","id":2001,"project_id":2,"status_id":3})"},
      {[&] { return Patch("/api/issues/2001", R"({"name":"b"})"); }, 200, "issue",
       R"({"op":"updated","id":2001,"project_id":2,"status_id":3})"},
      {[&] { return Post("/api/issues/positions", R"({"status_id":3,"positions":[2001]})"); }, 200,
       "positions", R"({"status_id":3,"ids":[2001]})"},
      {[&] {
         return Post("/api/issues/positions",
                     R"({"status_id":2,"positions":[)" + every_card + "]}");
       },
       200, "reset", "{}"},
      {[&] { return Post("/api/issues/2001/comments", R"({"body":"hi"})"); }, 201, "comment",
       R"({"op":"created","id":1,"issue_id":2001})"},
      {[&] { return Delete("/api/issues/2001"); }, 200, "issue",
       R"({"op":"deleted","id":2001,"project_id":2,"status_id":3})"},
      {[&] { return Delete("/api/statuses/3"); }, 200, "status", R"({"op":"deleted","id":3})"},
      {[&] { return Delete("/api/projects/2"); }, 200, "project", R"({"op":"deleted","id":2})"},
  };
  std::set<std::string_view> reached;
  for (const WriteCase& c : cases) {
    HttpResponse answer = c.write();
    EXPECT_EQ(answer.status, c.status) << c.type << " " << c.data << ": " << answer.body;
    std::optional<StreamEvent> event = stream.NextEvent();
    ASSERT_TRUE(event.has_value()) << c.type << " " << c.data;
    EXPECT_EQ(event->type + " " + event->data, c.type + " " + c.data);
    const events::Kind* kind = events::FindKind(event->type);
    ASSERT_NE(kind, nullptr) << event->type;
    EXPECT_EQ(KeysOf(event->data),
              std::vector<std::string_view>(kind->keys.begin(), kind->keys.end()))
        << event->data;
    reached.insert(kind->name);
  }
  for (const events::Kind& kind : events::kKinds)
    EXPECT_TRUE(reached.contains(kind.name)) << kind.name;
}

// A notification of a kind that the table does not know reaches no stream: the
// service logs it as an error and goes on with the next one.
TEST_F(EventsTest, ANotificationOfAnUnknownKindIsLoggedAndDropped) {
  EventStream stream;
  ASSERT_TRUE(Listening(1));
  Sql("select pg_notify('" + std::string(events::kChannel) + "', 'widget {\"id\":1}')");
  ASSERT_EQ(Post("/api/projects", R"({"name":"Backend"})").status, 201);
  std::optional<StreamEvent> next = stream.NextEvent();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->type + " " + next->data, R"(project {"op":"created","id":1})");
  EXPECT_TRUE(Eventually([&] {
    return Stdout().find(R"("level":"ERROR","msg":"Dropped an event that no stream can carry",)"
                         R"("error":"the kind \"widget\" is not in the table of event kinds",)"
                         R"("payload":"widget {\"id\":1}"})"
                         "\n") != std::string::npos;
  }));
}

}  // namespace
}  // namespace tracker::testing
