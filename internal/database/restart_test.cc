// The pool across a restart of the database, on a cluster of the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/database/pool.h"
#include "internal/database/test_helpers.h"
#include "tests/support/support.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;

// Ties a database server to the object's life: the constructor starts it and the destructor stops
// it. Directory and port stay the same over Stop and Start, so the test goes on using the
// connection string it took before the restart.
class Cluster {
 public:
  explicit Cluster(int port) : port_(port) {
    Control("start " + dir_.path() + " " + std::to_string(port));
  }
  ~Cluster() { Control("stop " + dir_.path()); }

  void Start() { Control("start " + dir_.path() + " " + std::to_string(port_)); }
  void Stop() { Control("stop " + dir_.path()); }

  std::string ConnString() const {
    std::ifstream file(dir_.path() + "/password");
    std::stringstream password;
    password << file.rdbuf();
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=tracker password='" +
           password.str() + "' dbname=tracker sslmode=disable";
  }

 private:
  // Returns void because ASSERT_EQ needs that, and constructors and destructors cannot hold it
  // themselves. A failed command marks the test failed but returns only from here.
  void Control(const std::string& arguments) {
    const std::string command = testing::RepoRoot() + "/scripts/pg.sh " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  testing::TempDir dir_;
  int port_;
};

// Gives "1" or the error's text, so one string comparison checks either outcome. A failed query
// shows up in Scan, as QueryRow itself returns a plain Row.
std::string SelectOne(TestPool& db) {
  auto run = [](std::shared_ptr<Pool> pool, Context ctx) -> asio::awaitable<Result<uint32_t>> {
    uint32_t one = 0;
    Row row = co_await pool->QueryRow(ctx, "select 1", Args());
    if (auto scanned = row.Scan(one); !scanned) co_return std::unexpected(scanned.error());
    co_return one;
  };
  Result<uint32_t> one = RunToEnd(db.io, run(db.pool, db.ctx));
  return one ? std::to_string(*one) : one.error().message;
}

TEST(RestartTest, PoolRecoversOnceTheDatabaseIsBack) {
  // The temporary socket is gone at the end of this statement, before the cluster is started on
  // its port.
  const int port = LoopbackSocket(/*listening=*/false).port();
  Cluster cluster(port);
  TestPool db(cluster.ConnString());
  ASSERT_EQ(SelectOne(db), "1");
  ASSERT_EQ(db.pool->Stats().idle, 1u);

  cluster.Stop();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(SelectOne(db), "failed to connect to `user=tracker database=tracker`: " + address +
                               " (127.0.0.1): dial error: dial tcp " + address +
                               ": connect: connection refused");

  cluster.Start();
  EXPECT_EQ(SelectOne(db), "1");
  // Still one: neither the connection lost in the stop nor the refused attempt keeps a place in
  // the count.
  EXPECT_EQ(db.pool->Stats().open, 1u);

  // A restart between two operations: the idle connection is found dead and replaced.
  cluster.Stop();
  cluster.Start();
  EXPECT_EQ(SelectOne(db), "1");
  EXPECT_EQ(db.pool->Stats().open, 1u);
}

}  // namespace
}  // namespace tracker::database
