/*
 * Compares Echo's whole output, so that a changed separator, order or field shows up as well as a
 * printed password.
 */
#include "cmd/main/startup.h"

#include <gtest/gtest.h>

namespace tracker::startup {
namespace {

// The password is set to a text found nowhere else in the expected line.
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

// Lists are neither split nor paired: two hosts and two ports stay two separate values.
TEST(EchoTest, ShowsHostAndPortListsAsWritten) {
  config::Config config{
      .AppName = "test",
      .Server = {.Port = "3000", .Host = "localhost"},
      .Database = {.Host = "db1,db2", .Port = "5432,5433", .User = "u", .Name = "n"}};
  EXPECT_EQ(Echo(config), "&{test {3000 localhost} {db1,db2 5432,5433 u n}}");
}

// Three spaces remain in the last braces, between four empty database values. The test also fails
// when a printed field gets a default that is not empty.
TEST(EchoTest, EmptyValuesLeaveNothingBetweenSeparators) {
  EXPECT_EQ(Echo(config::Config{}), "&{ { } {   }}");
}

}  // namespace
}  // namespace tracker::startup
