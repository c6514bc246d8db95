// Ending the service with SIGTERM: it stops accepting, finishes what is in
// flight and exits 0 without a word; with port reuse a new process takes the
// address over while a load runs, and not one request fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {
namespace {

using namespace std::chrono_literals;

std::string Echo(const TestPg& pg, const std::string& dbname) {
  return "&{test {3000 localhost} {" + pg.host + " " + std::to_string(pg.port) + " " + pg.user +
         " " + dbname + "}}\n";
}

// A connection of the test's own to the database, for holding a lock.
class Session {
 public:
  Session(const TestPg& pg, const std::string& dbname)
      : conn_(PQconnectdb(pg.ConnString(dbname).c_str())) {}
  ~Session() { PQfinish(conn_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Run(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }

 private:
  PGconn* conn_;
};

TEST(TerminationTest, FinishesTheRequestInFlightThenExitsZeroSilently) {
  TestPg pg = TestPg::FromEnv();
  const std::string dbname = "process_termination";
  CreateDatabase(pg, dbname);
  Service service(pg, {.dbname = dbname, .port = UnusedPort()});

  // The list waits for the table lock that the test holds.
  Session lock(pg, dbname);
  ASSERT_TRUE(lock.Run("begin; lock table projects in access exclusive mode"));
  HttpConnection waiting(service.port());
  waiting.Send("GET /api/projects HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(Eventually([&] {
    return QuerySql(pg, dbname,
                    "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and "
                    "datname = current_database()")[0][0] == "1";
  }));

  service.process().Signal(SIGTERM);
  ASSERT_TRUE(Eventually([&] { return ListeningSockets(service.port()) == 0; }))
      << "still listening";
  EXPECT_EQ(::kill(service.process().pid(), 0), 0) << "ended before the answer";
  ASSERT_TRUE(lock.Run("rollback"));

  HttpResponse answer = waiting.Read();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "{\"status\":\"Success\",\"message\":null,\"data\":[]}\n");
  EXPECT_EQ(answer.Header("Connection"), "close");
  ExitStatus status = service.process().Wait(20s);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.out, Echo(pg, dbname));
  EXPECT_EQ(status.err, "");
}

// One answer read from a blocking socket: the status, whether the server
// closes after it, and how many bytes arrived (0: closed before any).
struct Answer {
  int status = 0;
  bool close = false;
  std::size_t received = 0;
};

Answer ReadAnswer(int fd) {
  std::string bytes;
  Answer answer;
  std::size_t header_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (header_end == std::string::npos) {
      header_end = bytes.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const std::string head = bytes.substr(0, header_end);
        answer.status = std::atoi(head.substr(9, 3).c_str());
        answer.close = head.find("\r\nConnection: close") != std::string::npos;
        const std::size_t field = head.find("\r\nContent-Length: ");
        if (field != std::string::npos) length = std::stoul(head.substr(field + 18));
      }
    }
    if (header_end != std::string::npos && bytes.size() >= header_end + 4 + length) return answer;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) != 1) return {.received = bytes.size()};
    char chunk[16384];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {.received = bytes.size()};
    bytes.append(chunk, static_cast<std::size_t>(n));
    answer.received = bytes.size();
  }
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// Keep-alive clients that send one request after another until stopped. A
// request on a reused connection that the server closed before sending a
// byte is sent again on a new connection, as HTTP clients do for a kept-alive
// connection closed while idle; anything else that is not a 200 answer is a
// failure.
class Load {
 public:
  Load(int port, int clients) : answered_(static_cast<std::size_t>(clients)) {
    for (int i = 0; i < clients; ++i) {
      workers_.emplace_back([this, port, i] { Run(port, answered_[static_cast<std::size_t>(i)]); });
    }
  }
  ~Load() { Stop(); }

  void Stop() {
    stop_ = true;
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  // The answers of each client so far.
  std::vector<uint64_t> Answered() const {
    std::vector<uint64_t> counts;
    for (const auto& count : answered_) counts.push_back(count);
    return counts;
  }
  uint64_t retried() const { return retried_; }
  std::vector<std::string> failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  void Run(int port, std::atomic<uint64_t>& answered) {
    constexpr std::string_view kRequest = "GET /api/projects HTTP/1.1\r\nHost: t\r\n\r\n";
    int fd = -1;
    bool reused = false;
    while (!stop_) {
      if (fd < 0) {
        fd = ConnectTo(port);
        reused = false;
        if (fd < 0) {
          Fail("connect: " + std::string(std::strerror(errno)));
          continue;
        }
      }
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
      const Answer answer = ReadAnswer(fd);
      if (answer.status == 200) {
        ++answered;
        reused = true;
        if (!answer.close) continue;
      } else if (answer.received == 0 && reused) {
        ++retried_;
      } else {
        Fail("status " + std::to_string(answer.status) + " after " +
             std::to_string(answer.received) + " bytes");
      }
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) ::close(fd);
  }

  void Fail(std::string what) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(what));
  }

  std::vector<std::atomic<uint64_t>> answered_;
  std::atomic<uint64_t> retried_ = 0;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
  std::vector<std::thread> workers_;
};

// True once every client has had `more` answers beyond `before`.
bool EachAnsweredMore(const Load& load, const std::vector<uint64_t>& before, uint64_t more) {
  const std::vector<uint64_t> now = load.Answered();
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] < before[i] + more) return false;
  }
  return true;
}

// The old process drains while the new one, bound to the same address with
// port reuse, takes every connection that follows.
TEST(TerminationTest, SwitchToANewProcessDropsNoRequest) {
  constexpr int kClients = 64;
  TestPg pg = TestPg::FromEnv();
  const std::string dbname = "process_switch";
  CreateDatabase(pg, dbname);
  const int port = UnusedPort();
  std::optional<Service> old_service(
      std::in_place, pg, Service::Options{.dbname = dbname, .port = port, .reuse_port = true});
  Load load(port, kClients);
  ASSERT_TRUE(Eventually([&] {
    return EachAnsweredMore(load, load.Answered(), 0) &&
           EachAnsweredMore(load, std::vector<uint64_t>(kClients), 3);
  }));

  Service new_service(pg, {.dbname = dbname, .port = port, .reuse_port = true});
  old_service->process().Signal(SIGTERM);
  ExitStatus old_status = old_service->process().Wait(30s);
  EXPECT_EQ(old_status.code, 0);
  EXPECT_EQ(old_status.out, Echo(pg, dbname));
  EXPECT_EQ(old_status.err, "");

  // Every client goes on with the new process alone.
  ASSERT_TRUE(
      Eventually([&, after = load.Answered()] { return EachAnsweredMore(load, after, 3); }));
  load.Stop();
  uint64_t answered = 0;
  for (uint64_t count : load.Answered()) answered += count;
  const std::vector<std::string> failures = load.failures();
  std::cout << "switch: " << answered << " answered, " << load.retried()
            << " sent again after an idle close, " << failures.size() << " failed\n";
  EXPECT_EQ(failures.size(), 0u) << failures.front();
  EXPECT_EQ(::kill(new_service.process().pid(), 0), 0) << "the new process still serves";
}

}  // namespace
}  // namespace tracker::testing
