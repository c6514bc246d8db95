/*
 * Checks event payloads from both ends: the exact statement text and parameter that publishing
 * yields, and the splitting of a received payload into kind and data. The expected texts are
 * spelled out in full, so a change of channel name, key order or JSON spacing fails here. The
 * tests only compare strings and need no database.
 */
#include "internal/events/events.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tracker::events {
namespace {

std::string PayloadOf(const database::Statement& statement) {
  // Both at() and std::get throw when the statement has no argument or its first is not a string,
  // so a changed shape fails the test.
  return std::get<std::string>(statement.args.at(0));
}

// What the service has always sent: one statement text, the payload as its
// parameter, and `reset` in place of a payload that PostgreSQL would refuse.
TEST(Publish, SendsThePayloadAsTheParameterOfOneText) {
  // 2000 ids of four digits with their commas take 9999 bytes, well past the limit, so the last
  // case below expects a reset.
  std::vector<uint32_t> many(2000);
  for (uint32_t at = 0; at < many.size(); ++at) many[at] = 1000 + at;
  const struct {
    database::Statement statement;
    std::string payload;
  } cases[] = {
      {Publish(kProject, {"deleted", uint64_t{7}}), R"(project {"op":"deleted","id":7})"},
      {Publish(kStatus, {"deleted", uint64_t{2}}), R"(status {"op":"deleted","id":2})"},
      {Publish(kPositions, {3u, std::vector<uint32_t>{4, 1}}),
       R"(positions {"status_id":3,"ids":[4,1]})"},
      {Publish(kPositions, {3u, std::vector<uint32_t>{}}), R"(positions {"status_id":3,"ids":[]})"},
      {Publish(kPositions, {3u, many}), "reset {}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.statement.sql, "select pg_notify('tracker_events', $1)");
    EXPECT_EQ(PayloadOf(c.statement), c.payload);
  }
}

TEST(Publish, KeepsAPayloadOfTheLargestSize) {
  // 32 bytes before the ids and 2 after them: 1592 ids of four digits, one of
  // five and the commas between them make 7999 bytes.
  std::vector<uint32_t> ids(1593, 1000);
  ids.back() = 10000;
  const std::string payload = PayloadOf(Publish(kPositions, {1u, ids}));
  EXPECT_EQ(payload.size(), kLargestPayload);
  EXPECT_TRUE(payload.starts_with("positions "));
  // One more digit makes 8000 bytes, the first size that is replaced.
  ids.back() = 100000;
  EXPECT_EQ(PayloadOf(Publish(kPositions, {1u, ids})), "reset {}");
}

TEST(NotifyStatement, LetsFormatWriteTheValuesOfSqlExpressions) {
  EXPECT_EQ(NotifyStatement(kStatus, {"created"}, {"currval('s')"}),
            "select pg_notify('tracker_events', format('status {\"op\":\"created\",\"id\":%s}', "
            "currval('s')))");
  // The fixed id is written into the format at once, while $1 and $2 stay outside the quoted text
  // as arguments that fill the %s places in order.
  EXPECT_EQ(NotifyStatement(kIssue, {"moved", uint64_t{5}}, {"$1", "$2"}),
            "select pg_notify('tracker_events', format('issue "
            "{\"op\":\"moved\",\"id\":5,\"project_id\":%s,\"status_id\":%s}', $1, $2))");
}

TEST(ParsePayload, PassesTheKindsOfTheTableAndNamesWhyItDropsOthers) {
  for (const Kind& kind : kKinds) {
    // Kept in a named string because the event's data is a view into it.
    const std::string payload = std::string(kind.name) + " {}";
    std::expected<Event, std::string> event = ParsePayload(payload);
    ASSERT_TRUE(event.has_value()) << payload;
    EXPECT_EQ(event->kind->name, kind.name);
    EXPECT_EQ(event->data, "{}");
  }
  // The line break is checked before the kind. A leading blank passes the blank check with an
  // empty name, which the table then refuses, and names match by case, so "Project" is unknown.
  const struct {
    std::string payload;
    std::string error;
  } dropped[] = {
      {"project", "no blank after the event's kind"},
      {"project {\"op\":\n\"created\"}", "a line break in the event's data"},
      {"project {\r}", "a line break in the event's data"},
      {"widget {\"id\":1}", "the kind \"widget\" is not in the table of event kinds"},
      {"Project {}", "the kind \"Project\" is not in the table of event kinds"},
      {" {}", "the kind \"\" is not in the table of event kinds"},
  };
  for (const auto& c : dropped) {
    std::expected<Event, std::string> event = ParsePayload(c.payload);
    ASSERT_FALSE(event.has_value()) << c.payload;
    EXPECT_EQ(event.error(), c.error);
  }
}

}  // namespace
}  // namespace tracker::events
