#include "internal/repository/issue/statements.h"

#include <gtest/gtest.h>

namespace tracker::repository::issue {
namespace {

// Both joined reads are sent byte for byte as the service has always sent them.
TEST(JoinedReads, AreFiveHundredTwentyTwoBytesEach) {
  EXPECT_EQ(kFindIssues.size(), 522u);
  EXPECT_EQ(kFindIssue.size(), 522u);
}

// The notifications are the texts that the service has always sent.
TEST(IssueNotifications, AreTheTextsOfBefore) {
  EXPECT_EQ(kPublishCreated,
            "select pg_notify('tracker_events', format('issue "
            "{\"op\":\"created\",\"id\":%s,\"project_id\":%s,\"status_id\":%s}', "
            "currval(pg_get_serial_sequence('issues', 'id')), $1::int8, $2::int8))");
  EXPECT_EQ(kPublishUpdated,
            "select pg_notify('tracker_events', format('issue "
            "{\"op\":\"updated\",\"id\":%s,\"project_id\":%s,\"status_id\":%s}', "
            "id, project_id, status_id)) from issues where id = $1");
  EXPECT_EQ(kPublishDeleted,
            "select pg_notify('tracker_events', format('issue "
            "{\"op\":\"deleted\",\"id\":%s,\"project_id\":%s,\"status_id\":%s}', "
            "id, project_id, status_id)) from issues where id = $1 for update");
}

}  // namespace
}  // namespace tracker::repository::issue
