// The service on a primary with a synchronous streaming standby: the primary
// is killed under a stream of creations and the standby promoted; the service
// finds the new primary by itself and no answered creation is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/cluster.h"
#include "tests/scale/helpers.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses.
    const std::string stat = ReadText(entry.path() / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 1));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// A primary that commits only once its standby has the commit on disk, and
// that standby, made with pg_basebackup -R.
class ReplicatedClusters {
 public:
  ReplicatedClusters() {
    ::chmod(dir_.path().c_str(), 0755);
    primary_port_ = std::stoi(PgScript({"free-port"}));
    standby_port_ = std::stoi(PgScript({"free-port"}));
    PgScript({"start", Primary(), std::to_string(primary_port_), "synchronous_commit=on"});
    pg_.port = primary_port_;
    pg_.password = ReadText(Primary() + "/password");
    Migrate(pg_, "tracker");
    PgScript({"standby", Standby(), std::to_string(standby_port_), Primary(),
              std::to_string(primary_port_)});
    PgScript({"psql", Primary(), std::to_string(primary_port_), "-q", "-c",
              "alter system set synchronous_standby_names = '*'", "-c", "select pg_reload_conf()"});
    const bool synchronous = WaitFor([this] {
      return PgScript({"psql", Primary(), std::to_string(primary_port_), "-Atc",
                       "select sync_state from pg_stat_replication"}) == "sync\n";
    });
    if (!synchronous) throw std::runtime_error("the standby did not become synchronous");
  }

  ~ReplicatedClusters() {
    try {
      PgScript({"stop", Standby()});
      if (!primary_killed_) PgScript({"stop", Primary()});
    } catch (const std::exception&) {
      // The directories go anyway.
    }
  }

  // SIGKILL to the primary's postmaster and every process it started, as when
  // its machine is lost: a backend left alone would go on committing until it
  // noticed that its postmaster is gone. The postmaster is stopped first, so
  // that it starts nothing more while its children are listed.
  void KillPrimary() {
    const pid_t postmaster = std::stoi(ReadText(Primary() + "/data/postmaster.pid"));
    primary_killed_ = true;
    ASSERT_EQ(::kill(postmaster, SIGSTOP), 0);
    for (pid_t child : ChildrenOf(postmaster)) ::kill(child, SIGKILL);
    ASSERT_EQ(::kill(postmaster, SIGKILL), 0);
  }

  void PromoteStandby() { PgScript({"promote", Standby()}); }

  // The configuration that names both servers, the primary first.
  std::string ServiceConfig() const {
    return "database:\n  host: 127.0.0.1,127.0.0.1\n  port: \"" + std::to_string(primary_port_) +
           "," + std::to_string(standby_port_) + "\"\n  user: tracker\n  password: \"" +
           pg_.password + "\"\n  name: tracker\n";
  }

  TestPg Primary(bool promoted) const {
    TestPg pg = pg_;
    if (promoted) pg.port = standby_port_;
    return pg;
  }

 private:
  std::string Primary() const { return dir_.path() + "/primary"; }
  std::string Standby() const { return dir_.path() + "/standby"; }

  TempDir dir_;
  TestPg pg_;
  int primary_port_ = 0;
  int standby_port_ = 0;
  bool primary_killed_ = false;
};

struct Creation {
  Clock::time_point sent;
  Clock::time_point answered;
  int status = 0;
  std::string id;    // of an answered creation
  std::string body;  // of a refusal
};

// Writers that create issues one after another until told to stop.
class CreationStream {
 public:
  CreationStream(int port, int writers) : port_(port) {
    for (int w = 0; w < writers; ++w) {
      threads_.emplace_back([this, w] { Write(w); });
    }
  }
  ~CreationStream() { Stop(); }

  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Creations sent after `since` and answered 200.
  int AnsweredSince(Clock::time_point since) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const Creation& c : creations_) count += c.status == 200 && c.sent >= since;
    return count;
  }

  std::vector<Creation> Creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
  }

 private:
  void Write(int writer) {
    static const std::regex kId(R"re("data":\{"id":([0-9]+),)re");
    for (int n = 0; !stop_; ++n) {
      Creation creation;
      creation.sent = Clock::now();
      const HttpResponse answer = Http("POST", "/api/issues",
                                       R"({"name":"w)" + std::to_string(writer) + "-" +
                                           std::to_string(n) + R"(","status_id":1,"project_id":1})",
                                       {{"Content-Type", "application/json"}}, port_);
      creation.answered = Clock::now();
      creation.status = answer.status;
      std::smatch id;
      if (answer.status == 200 && std::regex_search(answer.body, id, kId)) creation.id = id[1];
      if (answer.status != 200) creation.body = answer.body;
      std::lock_guard lock(mutex_);
      creations_.push_back(std::move(creation));
    }
  }

  const int port_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::vector<Creation> creations_;
  std::vector<std::thread> threads_;
};

TEST(FailoverTest, PromotedStandbyTakesWritesWithoutARestartAndHasEveryAnsweredCreation) {
  ReplicatedClusters clusters;
  RunSql(clusters.Primary(false), "tracker",
         "insert into projects (name, description, key) values ('Backend', '', 'BAC');"
         "insert into statuses (name, description) values ('To do', '')");
  const int port = UnusedPort();
  Service service(clusters.Primary(false),
                  Service::Options{.set = {"LISTEN=127.0.0.1:" + std::to_string(port)},
                                   .config_yaml = clusters.ServiceConfig(),
                                   .port = port});

  CreationStream stream(port, 4);
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return stream.AnsweredSince(start) >= 40; }));

  clusters.KillPrimary();
  const Clock::time_point killed = Clock::now();
  clusters.PromoteStandby();
  const Clock::time_point promoted = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return stream.AnsweredSince(promoted) >= 40; }));
  stream.Stop();

  // The first creation sent after the kill that was answered 200.
  std::vector<Creation> creations = stream.Creations();
  std::optional<Clock::time_point> first_write;
  std::set<std::string> answered;
  std::map<std::string, int> refusals;  // "status body" and how often
  for (const Creation& c : creations) {
    if (c.status != 200) {
      // Refused in the envelope, never left without an answer.
      EXPECT_TRUE(c.status == 400 || c.status == 500) << c.status;
      EXPECT_TRUE(c.body.starts_with(R"({"status":"Error","message":")")) << c.body;
      ++refusals[std::to_string(c.status) + " " + c.body];
      continue;
    }
    EXPECT_FALSE(c.id.empty());
    answered.insert(c.id);
    if (c.sent >= killed && (!first_write || c.answered < *first_write)) first_write = c.answered;
  }
  ASSERT_TRUE(first_write);
  const auto downtime =
      std::chrono::duration_cast<std::chrono::milliseconds>(*first_write - killed);
  EXPECT_LT(downtime, std::chrono::seconds(10));

  std::set<std::string> stored;
  for (const auto& row : QuerySql(clusters.Primary(true), "tracker", "select id from issues")) {
    stored.insert(row.at(0));
  }
  int lost = 0;
  for (const std::string& id : answered) lost += stored.count(id) == 0;
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(service.process().Stderr(), "");
  std::cout << "failover: " << downtime.count() << " ms from the kill to the first write; "
            << answered.size() << " creations answered 200, " << lost
            << " of them lost; promotion took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(promoted - killed).count()
            << " ms; refused:\n";
  for (const auto& [refusal, count] : refusals) std::cout << "  " << count << " x " << refusal;
}

}  // namespace
}  // namespace tracker::testing
