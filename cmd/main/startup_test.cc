/*
 * Checks the two configuration texts character by character, since both are formats that other
 * readers depend on. Records are built in place with designated initializers, so a field that is
 * not named stays empty, and no file or database is needed.
 */
#include "cmd/main/startup.h"

#include <gtest/gtest.h>

namespace tracker::startup {
namespace {

// The password is set to a real text here, so printing it anywhere would break the comparison of
// the whole line.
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

TEST(EchoTest, ShowsHostAndPortListsAsWritten) {
  config::Config config{
      .AppName = "test",
      .Server = {.Port = "3000", .Host = "localhost"},
      .Database = {.Host = "db1,db2", .Port = "5432,5433", .User = "u", .Name = "n"}};
  EXPECT_EQ(Echo(config), "&{test {3000 localhost} {db1,db2 5432,5433 u n}}");
}

// Seven empty values still leave the blanks between them: one in the server group, three in the
// database group.
TEST(EchoTest, EmptyValuesLeaveNothingBetweenSeparators) {
  EXPECT_EQ(Echo(config::Config{}), "&{ { } {   }}");
}

// The password holds one quote and one backslash, and each gains a backslash. The empty name must
// still appear as '' rather than vanish.
TEST(ConnectionStringTest, QuotesEveryValue) {
  config::Database database{
      .Host = "db", .Port = "5432", .User = "tracker", .Password = "it's a \\ pass", .Name = ""};
  EXPECT_EQ(ConnectionString(database),
            "host='db' port='5432' user='tracker' password='it\\'s a \\\\ pass' dbname='' "
            "sslmode=disable");
}

TEST(ConnectionStringTest, SeveralHostsAskForTheServerThatAcceptsWrites) {
  struct Case {
    std::string host;
    std::string port;
    std::string want;
  };
  // Only a comma in the host adds the last setting: one host with two ports does not get it, two
  // hosts sharing one port do.
  const Case cases[] = {
      {"db", "5432", "host='db' port='5432' user='u' password='p' dbname='n' sslmode=disable"},
      {"db", "5432,5433",
       "host='db' port='5432,5433' user='u' password='p' dbname='n' sslmode=disable"},
      {"db1,db2", "5432",
       "host='db1,db2' port='5432' user='u' password='p' dbname='n' sslmode=disable "
       "target_session_attrs=read-write"},
      {"10.0.0.1,10.0.0.2", "5432,5433",
       "host='10.0.0.1,10.0.0.2' port='5432,5433' user='u' password='p' dbname='n' "
       "sslmode=disable target_session_attrs=read-write"},
  };
  for (const Case& c : cases) {
    config::Database database{
        .Host = c.host, .Port = c.port, .User = "u", .Password = "p", .Name = "n"};
    EXPECT_EQ(ConnectionString(database), c.want) << c.host << " " << c.port;
  }
}

}  // namespace
}  // namespace tracker::startup
