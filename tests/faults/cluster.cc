#include "tests/faults/cluster.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tracker::testing {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string PgScript(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/bin/bash", RepoRoot() + "/scripts/pg.sh"});
  Process script(Process::Options{.argv = std::move(arguments)});
  const ExitStatus status = script.Wait(std::chrono::seconds(120));
  if (status.code != 0) throw std::runtime_error("pg.sh failed: " + status.out + status.err);
  return status.out;
}

OwnCluster::OwnCluster() {
  // As root the server runs as user postgres, which must reach the directory.
  ::chmod(dir_.path().c_str(), 0755);
  pg_.port = std::stoi(PgScript({"free-port"}));
  pg_.cluster_dir = dir_.path();
  Start();
  pg_.password = ReadText(dir_.path() + "/password");
  Migrate(pg_, kDatabase);
}

OwnCluster::~OwnCluster() {
  try {
    Stop();
  } catch (const std::exception&) {
    // The directory goes anyway; a server left running ends with its files.
  }
}

void OwnCluster::Stop() { PgScript({"stop", dir_.path()}); }

void OwnCluster::Start() { PgScript({"start", dir_.path(), std::to_string(pg_.port)}); }

int OwnCluster::ServiceSessions() const {
  const auto rows = QuerySql(pg_, kDatabase,
                             "select count(*) from pg_stat_activity where usename = 'tracker' "
                             "and datname = 'tracker' and pid <> pg_backend_pid()");
  return std::stoi(rows.at(0).at(0));
}

SqlSession::SqlSession(const TestPg& pg, std::string_view dbname)
    : conn_(PQconnectdb(pg.ConnString(dbname).c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(conn_);
    PQfinish(conn_);
    throw std::runtime_error("connect: " + message);
  }
}

SqlSession::~SqlSession() { PQfinish(conn_); }

void SqlSession::Run(std::string_view sql) {
  PGresult* result = PQexec(conn_, std::string(sql).c_str());
  const ExecStatusType status = PQresultStatus(result);
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("sql: " + message);
  }
}

int PoolLimit() { return std::max(4, static_cast<int>(std::thread::hardware_concurrency())); }

}  // namespace tracker::testing
