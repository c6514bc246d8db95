#include "tests/faults/cluster.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/faults/clients.h"

namespace tracker::testing {
namespace {

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::ranges::all_of(name, ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) S ppid ...": the name may hold blanks and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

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

OwnCluster::OwnCluster(Durability durability) : durability_(durability) {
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

void OwnCluster::Start() {
  std::vector<std::string> arguments = {"start", dir_.path(), std::to_string(pg_.port)};
  if (durability_ == Durability::kDurable) arguments.emplace_back("durable");
  PgScript(std::move(arguments));
}

void OwnCluster::Kill() {
  std::ifstream pid_file(dir_.path() + "/data/postmaster.pid");
  pid_t postmaster = 0;
  if (!(pid_file >> postmaster) || postmaster <= 0) {
    throw std::runtime_error("no postmaster.pid in " + dir_.path());
  }
  std::vector<pid_t> started = ChildrenOf(postmaster);
  started.push_back(postmaster);
  ::kill(postmaster, SIGKILL);
  const bool ended = Eventually([&] { return std::ranges::none_of(started, Alive); });
  if (!ended) throw std::runtime_error("the cluster's processes outlived its postmaster");
  // Until its parent reaps it, the killed postmaster still holds its number,
  // and its lock files would keep a new one from starting; after a real crash
  // the machine starts afresh and no such process is left.
  std::filesystem::remove(dir_.path() + "/data/postmaster.pid");
  std::filesystem::remove(dir_.path() + "/run/.s.PGSQL." + std::to_string(pg_.port) + ".lock");
}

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

int ServiceConnectionLimit() { return PoolLimit() + 1; }

}  // namespace tracker::testing
