#include "cmd/main/startup.h"

#include <gtest/gtest.h>

namespace tracker::startup {
namespace {

TEST(EchoTest, LeavesOutThePassword) {
  config::Config config{.AppName = "test",
                        .Server = {.Port = "3000", .Host = "localhost"},
                        .Database = {.Host = "db",
                                     .Port = "5432",
                                     .User = "tracker",
                                     .Password = "secret",
                                     .Name = "tracker"}};
  EXPECT_EQ(Echo(config), "&{test {3000 localhost} {db 5432 tracker tracker}}");
}

TEST(EchoTest, EmptyValuesLeaveNothingBetweenSeparators) {
  EXPECT_EQ(Echo(config::Config{}), "&{ { } {   }}");
}

TEST(ConnectionStringTest, QuotesEveryValue) {
  config::Database database{
      .Host = "db", .Port = "5432", .User = "tracker", .Password = "it's a \\ pass", .Name = ""};
  EXPECT_EQ(ConnectionString(database),
            "host='db' port='5432' user='tracker' password='it\\'s a \\\\ pass' dbname='' "
            "sslmode=disable");
}

}  // namespace
}  // namespace tracker::startup
