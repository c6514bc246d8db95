#include "internal/repository/status/statements.h"

#include <gtest/gtest.h>

namespace tracker::repository::status {
namespace {

// The notification is the text that the service has always sent.
TEST(StatusNotification, IsTheTextOfBefore) {
  EXPECT_EQ(kPublishCreated,
            "select pg_notify('tracker_events', format('status {\"op\":\"created\",\"id\":%s}', "
            "currval(pg_get_serial_sequence('statuses', 'id'))))");
}

}  // namespace
}  // namespace tracker::repository::status
