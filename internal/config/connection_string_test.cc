/*
 * Pins the exact text of the database connection string: quoting, the extra keyword for a host
 * list, and the dead-peer settings. The first two tests build their expected tail by calling
 * DeadPeerSettings(10), so only the last one checks its numbers. The 10 is what DeadAfter must
 * hold in a Database that does not set it.
 */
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
            "sslmode=disable " +
                DeadPeerSettings(10));
}

TEST(ConnectionStringTest, SeveralHostsAskForTheServerThatAcceptsWrites) {
  struct Case {
    std::string host;
    std::string port;
    std::string want;
  };
  // The comma in the host decides, not the one in the port: the second case lists two ports for
  // one host and gets no target_session_attrs.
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
    EXPECT_EQ(ConnectionString(database), c.want + " " + DeadPeerSettings(10))
        << c.host << " " << c.port;
  }
}

// A silent peer is given up within the time: the idle wait and the unanswered
// probes fill it, and so does data left unacknowledged.
TEST(ConnectionStringTest, DeadPeerWithinTheTime) {
  struct Case {
    int dead_after;
    std::string want;
  };
  // For 10, the interval is 10 / 5 = 2 and the idle time 10 - 3 * 2 = 4. For 2, the division gives
  // 0 and the idle time -1, so both are raised to 1.
  const Case cases[] = {
      {10,
       "keepalives=1 keepalives_idle=4 keepalives_interval=2 keepalives_count=3 "
       "tcp_user_timeout=10000"},
      {2,
       "keepalives=1 keepalives_idle=1 keepalives_interval=1 keepalives_count=3 "
       "tcp_user_timeout=2000"},
      {60,
       "keepalives=1 keepalives_idle=24 keepalives_interval=12 keepalives_count=3 "
       "tcp_user_timeout=60000"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeadPeerSettings(c.dead_after), c.want) << c.dead_after;
  Database database{.Host = "db", .Port = "1", .User = "u", .Password = "p", .Name = "n"};
  EXPECT_TRUE(ConnectionString(database).ends_with(" " + DeadPeerSettings(10)));
}

}  // namespace
}  // namespace tracker::config
