#include "internal/config/connection_string.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker::config {
namespace {

TEST(ConnectionStringTest, QuotesEveryValue) {
  Database database{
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
    Database database{.Host = c.host, .Port = c.port, .User = "u", .Password = "p", .Name = "n"};
    EXPECT_EQ(ConnectionString(database), c.want) << c.host << " " << c.port;
  }
}

}  // namespace
}  // namespace tracker::config
