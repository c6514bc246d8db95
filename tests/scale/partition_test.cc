// A database machine that vanishes without closing its connections: PostgreSQL
// in a network namespace of the test's own, joined to the service's by a veth
// pair, and nftables dropping every packet between them under a stream of
// reads and creations. Needs root (namespaces, links, nftables); skipped
// otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/cluster.h"
#include "tests/scale/helpers.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Addresses of the benchmarking range, on the veth pair only.
constexpr std::string_view kServiceAddress = "198.18.0.1";
constexpr std::string_view kDatabaseAddress = "198.18.0.2";
constexpr int kDatabasePort = 5432;
// What the issue allows for noticing the loss, and for coming back.
constexpr seconds kBound{15};

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Runs a command; its standard output, or throws with everything it said.
std::string Run(std::vector<std::string> argv) {
  Process command(Process::Options{.argv = argv});
  const ExitStatus status = command.Wait(seconds(120));
  if (status.code != 0) {
    std::string line;
    for (const std::string& word : argv) line += word + " ";
    throw std::runtime_error(line + "failed: " + status.out + status.err);
  }
  return status.out;
}

// Why the test cannot run here, or empty.
std::string MissingPrivileges() {
  if (::geteuid() != 0) return "needs root to make network namespaces and veth links";
  Process probe(Process::Options{.argv = {"/usr/bin/unshare", "--net", "true"}});
  if (probe.Wait().code != 0) return "cannot make a network namespace here (unshare --net)";
  if (!std::filesystem::exists("/usr/sbin/nft")) return "nftables (nft) is not installed";
  return "";
}

// A network namespace held by a sleeping process, with one end of a veth pair;
// the other end stays in the test's namespace. PostgreSQL runs inside on
// kDatabaseAddress. Drop() makes nftables inside drop every packet on the link.
class DatabaseMachine {
 public:
  DatabaseMachine()
      : holder_(Process::Options{.argv = {"/usr/bin/unshare", "--net", "/usr/bin/sleep", "600"}}),
        outside_("trks" + std::to_string(::getpid())),
        inside_("trkd" + std::to_string(::getpid())) {
    const std::string own = std::filesystem::read_symlink("/proc/self/ns/net");
    const std::string ns = "/proc/" + std::to_string(holder_.pid()) + "/ns/net";
    if (!Eventually([&] { return std::filesystem::read_symlink(ns).string() != own; })) {
      throw std::runtime_error("the namespace of the database did not appear");
    }
    Run({"/usr/sbin/ip", "link", "add", outside_, "type", "veth", "peer", "name", inside_});
    Run({"/usr/sbin/ip", "link", "set", inside_, "netns", std::to_string(holder_.pid())});
    Run({"/usr/sbin/ip", "addr", "add", std::string(kServiceAddress) + "/30", "dev", outside_});
    Run({"/usr/sbin/ip", "link", "set", outside_, "up"});
    Inside({"/usr/sbin/ip", "link", "set", "lo", "up"});
    Inside({"/usr/sbin/ip", "addr", "add", std::string(kDatabaseAddress) + "/30", "dev", inside_});
    Inside({"/usr/sbin/ip", "link", "set", inside_, "up"});

    ::chmod(dir_.path().c_str(), 0755);  // as root the server runs as user postgres
    const std::string port = std::to_string(kDatabasePort);
    Inside({"/bin/bash", RepoRoot() + "/scripts/pg.sh", "start", dir_.path(), port,
            "listen_addresses=" + std::string(kDatabaseAddress)});
    std::ofstream(dir_.path() + "/data/pg_hba.conf", std::ios::app)
        << "host all all " << kServiceAddress << "/32 scram-sha-256\n";
    Inside({"/bin/bash", RepoRoot() + "/scripts/pg.sh", "psql", dir_.path(), port, "-qAt", "-c",
            "select pg_reload_conf()"});
    pg_ = TestPg{.host = std::string(kDatabaseAddress),
                 .port = kDatabasePort,
                 .password = ReadText(dir_.path() + "/password"),
                 .cluster_dir = dir_.path()};
    Migrate(pg_, "tracker");
  }

  ~DatabaseMachine() {
    try {
      Run({"/bin/bash", RepoRoot() + "/scripts/pg.sh", "stop", dir_.path()});
      Run({"/usr/sbin/ip", "link", "del", outside_});  // takes the other end with it
    } catch (const std::exception&) {
      // The namespace goes with its holder; a server left running ends with its files.
    }
  }

  void Drop() {
    dir_.WriteFile("partition.nft",
                   "table inet partition {\n"
                   "  chain in { type filter hook input priority 0; iifname \"" +
                       inside_ +
                       "\" drop; }\n"
                       "  chain out { type filter hook output priority 0; "
                       "oifname \"" +
                       inside_ + "\" drop; }\n}\n");
    Inside({"/usr/sbin/nft", "-f", dir_.path() + "/partition.nft"});
  }
  void Lift() { Inside({"/usr/sbin/nft", "delete", "table", "inet", "partition"}); }

  const TestPg& pg() const { return pg_; }

 private:
  void Inside(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/nsenter", "-t", std::to_string(holder_.pid()), "-n"});
    Run(std::move(argv));
  }

  TempDir dir_;
  Process holder_;
  const std::string outside_;
  const std::string inside_;
  TestPg pg_;
};

// One request of the load and what became of it.
struct Request {
  bool creation = false;
  std::string name;  // of the issue a creation makes
  Clock::time_point sent;
  Clock::time_point answered;
  int status = 0;  // 0: no answer within the client's 30 s
};

// Clients that each alternate a creation and a read of the issue list until stopped.
class Traffic {
 public:
  Traffic(int port, std::string tag) : port_(port), tag_(std::move(tag)) {
    for (int client = 0; client < kClients; ++client) {
      clients_.emplace_back([this, client] { Run(client); });
    }
  }
  ~Traffic() { Stop(); }

  // Waits for every request under way to be answered.
  std::vector<Request> Stop() {
    stopping_ = true;
    for (std::thread& client : clients_) {
      if (client.joinable()) client.join();
    }
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static constexpr int kClients = 8;

 private:
  void Run(int client) {
    for (int round = 0; !stopping_; ++round) {
      Request request{.creation = round % 2 == 0,
                      .name = tag_ + " " + std::to_string(client) + " " + std::to_string(round),
                      .sent = Clock::now()};
      const HttpResponse answer =
          request.creation
              ? Http("POST", "/api/issues",
                     R"({"name":")" + request.name + R"(","status_id":1,"project_id":1})",
                     {{"Content-Type", "application/json"}}, port_)
              : Http("GET", "/api/issues/", "", {}, port_);
      request.answered = Clock::now();
      request.status = answer.status;
      if (answer.status != 200 && !answer.body.starts_with(R"({"status":"Error","message":")")) {
        request.status = -answer.status;  // an answer outside the envelope
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const int port_;
  const std::string tag_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::thread> clients_;
};

int Gauge(int port, const std::string& name) {
  const HttpResponse metrics = Http("GET", "/metrics", "", {}, port);
  std::smatch value;
  const std::regex line("\n" + name + " ([0-9]+)");
  if (!std::regex_search(metrics.body, value, line)) return -1;
  return std::stoi(value[1]);
}

// The first moment from `from` on when /readyz answers `status`, asked every 100 ms.
std::optional<Clock::time_point> ReadyzBecomes(int port, int status, Clock::time_point from) {
  std::optional<Clock::time_point> seen;
  WaitFor(
      [&] {
        if (Http("GET", "/readyz", "", {}, port).status != status) return false;
        seen = Clock::now();
        return true;
      },
      kBound + seconds(5));
  if (seen && *seen < from) seen = from;
  return seen;
}

TEST(PartitionTest, ADatabaseThatVanishesIsNoticedWithinSecondsAndNoAnsweredWriteIsLost) {
  if (const std::string missing = MissingPrivileges(); !missing.empty()) {
    GTEST_SKIP() << "partition test skipped: " << missing;
  }
  DatabaseMachine database;
  const TestPg& pg = database.pg();
  RunSql(pg, "tracker",
         "insert into projects (name, description, key) values ('Backend', '', 'BAC');"
         "insert into statuses (name, description) values ('To do', '')");
  const int port = UnusedPort();
  Service service(pg, Service::Options{.dbname = "tracker", .port = port});
  ASSERT_EQ(Http("GET", "/readyz", "", {}, port).status, 200);

  std::vector<Request> requests;
  auto keep = [&](std::vector<Request> more) {
    requests.insert(requests.end(), more.begin(), more.end());
  };

  // Cut: under traffic, every packet on the link is dropped.
  std::optional<Traffic> traffic(std::in_place, port, "before");
  std::this_thread::sleep_for(seconds(3));
  database.Drop();
  const Clock::time_point cut = Clock::now();
  const std::optional<Clock::time_point> unready = ReadyzBecomes(port, 503, cut);
  std::this_thread::sleep_for(kBound + seconds(1) - (Clock::now() - cut));
  keep(traffic->Stop());
  traffic.reset();
  // Once the requests are answered the pool waits for nothing: no statement
  // stays in flight on a connection to the vanished machine.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Gauge(port, "tracker_db_statements_in_flight") == 0 &&
               Gauge(port, "tracker_db_waiting") == 0 &&
               Gauge(port, "tracker_db_connections_leased") == 0;
      },
      kBound))
      << Http("GET", "/metrics", "", {}, port).body;
  EXPECT_EQ(Http("GET", "/readyz", "", {}, port).status, 503);

  // Heal: the same process serves again.
  traffic.emplace(port, "after");
  database.Lift();
  const Clock::time_point healed = Clock::now();
  const std::optional<Clock::time_point> ready = ReadyzBecomes(port, 200, healed);
  std::this_thread::sleep_for(kBound + seconds(1) - (Clock::now() - healed));
  keep(traffic->Stop());
  traffic.reset();

  // What the clients saw.
  double longest = 0;
  std::optional<Clock::time_point> first_error;
  std::optional<Clock::time_point> first_success_after;
  int errors = 0;
  int unanswered = 0;
  int outside_envelope = 0;
  std::set<std::string> answered_created;
  std::set<std::string> refused_creations;
  for (const Request& request : requests) {
    longest = std::max(longest, SecondsBetween(request.sent, request.answered));
    unanswered += request.status == 0;
    outside_envelope += request.status < 0;
    if (request.status == 200) {
      if (request.creation) answered_created.insert(request.name);
      if (request.sent >= healed &&
          (!first_success_after || request.answered < *first_success_after)) {
        first_success_after = request.answered;
      }
    } else {
      ++errors;
      if (request.creation) refused_creations.insert(request.name);
      if (!first_error || request.answered < *first_error) first_error = request.answered;
    }
  }
  // The last requests sent after the heal all succeeded.
  int failed_late = 0;
  for (const Request& request : requests) {
    failed_late += request.sent >= healed + kBound && request.status != 200;
  }
  std::set<std::string> stored;
  for (const auto& row : QuerySql(pg, "tracker", "select name from issues")) stored.insert(row[0]);
  int lost = 0;
  for (const std::string& name : answered_created) lost += stored.count(name) == 0;
  int applied_anyway = 0;
  for (const std::string& name : refused_creations) applied_anyway += stored.count(name);

  ASSERT_TRUE(unready) << "/readyz never answered 503 during the partition";
  ASSERT_TRUE(ready) << "/readyz never answered 200 after the partition";
  ASSERT_TRUE(first_error) << "no request failed during the partition";
  ASSERT_TRUE(first_success_after) << "no request succeeded after the partition";
  const double detect = SecondsBetween(cut, *unready);
  const double recover = SecondsBetween(healed, std::max(*ready, *first_success_after));
  std::cout << "partition: " << requests.size() << " requests; /readyz 503 after " << detect
            << " s, first error answer after " << SecondsBetween(cut, *first_error)
            << " s, longest answer " << longest << " s; recovered in " << recover << " s; "
            << errors << " answered with an error, " << applied_anyway
            << " creations applied though answered with an error, " << lost
            << " answered creations lost\n";
  EXPECT_LE(longest, static_cast<double>(kBound.count()));
  EXPECT_LE(detect, static_cast<double>(kBound.count()));
  EXPECT_LE(recover, static_cast<double>(kBound.count()));
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(outside_envelope, 0);
  EXPECT_EQ(failed_late, 0);
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace tracker::testing
