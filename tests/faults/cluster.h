#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {

// Runs scripts/pg.sh with the arguments; its standard output on success, else throws.
std::string PgScript(std::vector<std::string> arguments);

// The throw-away settings trade crash safety for speed; the durable ones are
// PostgreSQL's own, as the development database runs.
enum class Durability { kThrowAway, kDurable };

// A PostgreSQL cluster of the test's own on a free port, run with scripts/pg.sh,
// so that stopping it disturbs no other test. Its database "tracker" holds the
// schema; it is stopped and removed with the object.
class OwnCluster {
 public:
  explicit OwnCluster(Durability durability = Durability::kThrowAway);
  ~OwnCluster();
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  // Fast shutdown: the server ends every session at once.
  void Stop();
  // Starts it again on the same port.
  void Start();
  // Kills the server's main process with SIGKILL, as a crash would, and waits
  // until the processes it had started have noticed and ended too.
  void Kill();

  const TestPg& pg() const { return pg_; }
  static constexpr std::string_view kDatabase = "tracker";

  // Sessions of the service's role on the database, the asking one left out.
  int ServiceSessions() const;

 private:
  Durability durability_;
  TempDir dir_;
  TestPg pg_;
};

// One session of the test's own on a database, kept open between statements
// (to hold a lock, for instance); throws on any failure.
class SqlSession {
 public:
  SqlSession(const TestPg& pg, std::string_view dbname);
  ~SqlSession();
  SqlSession(const SqlSession&) = delete;
  SqlSession& operator=(const SqlSession&) = delete;

  void Run(std::string_view sql);

 private:
  PGconn* conn_;
};

// The number of connections the service's pool opens at most.
int PoolLimit();
// The database connections of the service at most: the pool's and the one that
// listens for events.
int ServiceConnectionLimit();

}  // namespace tracker::testing
