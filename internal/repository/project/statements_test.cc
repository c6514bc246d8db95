#include "internal/repository/project/statements.h"

#include <gtest/gtest.h>

namespace tracker::repository::project {
namespace {

// The notification is the text that the service has always sent.
TEST(ProjectNotification, IsTheTextOfBefore) {
  EXPECT_EQ(kPublishCreated,
            "select pg_notify('tracker_events', format('project {\"op\":\"created\",\"id\":%s}', "
            "currval(pg_get_serial_sequence('projects', 'id'))))");
}

}  // namespace
}  // namespace tracker::repository::project
