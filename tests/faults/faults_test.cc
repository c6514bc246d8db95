// The service under faults: its database going away and coming back, clients
// that are slow, stop reading or leave in the middle of a request, and requests
// over the limits. Each test runs the real binary on a PostgreSQL cluster of its
// own; nothing may crash, hang or leak, and the service keeps answering.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/clients.h"
#include "tests/faults/cluster.h"
#include "tests/faults/descriptors.h"
#include "tests/faults/fixture.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

class FaultTest : public OwnClusterTest {
 protected:
  // Serves enough connections to start every connection thread and to open
  // every pooled database connection; the descriptors that takes stay for good.
  void WarmUp() {
    Concurrently(2 * PoolLimit(), [](int) { EXPECT_EQ(Http("GET", "/api/projects").status, 200); });
  }

  Descriptors IdleDescriptors() { return DescriptorsOnceIdle(pid(), cluster_.pg().port); }

  // The answer while the database refuses connections.
  std::string ConnectionFailure() {
    return std::string(kErrorEnvelope) + "failed to connect to `user=tracker database=tracker`: ";
  }

  // Waits until this many statements wait for a lock inside the database.
  bool StatementsWaitForALock(int count) {
    return Eventually([&] {
      return Count("select count(*) from pg_stat_activity where wait_event_type = 'Lock'") >= count;
    });
  }
};

// An answer the service may give while its database goes away: a success, or
// an error in the envelope.
bool IsSuccessOrEnvelopeError(const HttpResponse& answer) {
  return answer.status == 200 || answer.status == 201 ||
         (answer.status == 400 && answer.body.starts_with(kErrorEnvelope));
}

TEST_F(FaultTest, DatabaseStoppedUnderLoadAndStartedAgain) {
  StartService();
  Sql("insert into projects (name, key) values ('Alpha', 'ALPHA')");
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    std::vector<HttpResponse> answers;
    {
      // Inserts held up by a lock are inside the database when it stops.
      SqlSession lock(cluster_.pg(), OwnCluster::kDatabase);
      lock.Run("begin; lock table projects in share row exclusive mode");
      Load load(16, [](int client, int round) {
        if ((client + round) % 4 == 0) return Send("POST", "/api/projects", R"({"name":"Beta"})");
        return Http("GET", "/api/projects");
      });
      ASSERT_TRUE(StatementsWaitForALock(4));
      cluster_.Stop();
      const HttpResponse meanwhile = Http("GET", "/api/projects");
      EXPECT_EQ(meanwhile.status, 400);
      EXPECT_TRUE(meanwhile.body.starts_with(ConnectionFailure())) << meanwhile.body;
      EXPECT_NE(meanwhile.body.find("connection refused"), std::string::npos) << meanwhile.body;
      std::this_thread::sleep_for(seconds(1));  // the load meets the stopped database
      answers = load.Stop();
    }
    int failures = 0;
    for (const HttpResponse& answer : answers) {
      EXPECT_TRUE(IsSuccessOrEnvelopeError(answer)) << answer.status << " " << answer.body;
      if (answer.body.starts_with(ConnectionFailure())) ++failures;
    }
    EXPECT_GT(failures, 0);

    cluster_.Start();
    const HttpResponse first = Http("GET", "/api/projects");
    EXPECT_EQ(first.status, 200) << first.body;
    Concurrently(32, [](int) { EXPECT_EQ(Http("GET", "/api/projects").status, 200); });
    EXPECT_LE(cluster_.ServiceSessions(), ServiceConnectionLimit());
  }
  EXPECT_TRUE(Alive(pid()));
}

TEST_F(FaultTest, DatabaseUnreachableAtStart) {
  cluster_.Stop();
  StartService();
  const HttpResponse page = Http("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Http("GET", "/projects/ABC/issues").status, 200);
  const HttpResponse api = Http("GET", "/api/issues/");
  EXPECT_EQ(api.status, 400);
  EXPECT_TRUE(api.body.starts_with(ConnectionFailure())) << api.body;

  cluster_.Start();
  const HttpResponse later = Http("GET", "/api/issues/");
  EXPECT_EQ(later.status, 200) << later.body;
  EXPECT_EQ(later.body, "{\"status\":\"Success\",\"message\":null,\"data\":[]}\n");
}

// Clients that send their header a line at a time keep their connection for
// the read timeout of 10 seconds, not longer, and hold up nobody else.
TEST_F(FaultTest, SlowHeadersAreCutAfterTheReadTimeout) {
  StartService();
  constexpr int kSlowClients = 20;
  std::vector<std::unique_ptr<HttpConnection>> slow;
  std::vector<std::optional<Clock::duration>> cut(kSlowClients);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(std::make_unique<HttpConnection>());
    slow.back()->Send("GET /api/projects HTTP/1.1\r\n");
  }
  bool others_served = false;
  for (int line = 0; Clock::now() - start < seconds(20); ++line) {
    for (int i = 0; i < kSlowClients; ++i) {
      if (cut[i]) continue;
      slow[i]->Send("X-Line-" + std::to_string(line) + ": a\r\n");
      if (slow[i]->PeerClosed(std::chrono::milliseconds(10))) cut[i] = Clock::now() - start;
    }
    if (!others_served) others_served = Http("GET", "/api/projects").status == 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(others_served);
  for (int i = 0; i < kSlowClients; ++i) {
    ASSERT_TRUE(cut[i]) << "client " << i << " was never cut";
    EXPECT_GE(*cut[i], seconds(9)) << "client " << i;
    EXPECT_LE(*cut[i], seconds(15)) << "client " << i;
  }
}

// A socket with a small receive buffer that is never read.
int StalledConnection() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3000);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

std::string LargestAsset() {
  std::filesystem::path largest;
  for (const auto& entry : std::filesystem::directory_iterator(RepoRoot() + "/web/dist/assets")) {
    if (largest.empty() || entry.file_size() > std::filesystem::file_size(largest)) {
      largest = entry.path();
    }
  }
  return "/assets/" + largest.filename().string();
}

// A client that asks for much and reads nothing is dropped once the write
// timeout of 10 seconds has passed, while others are served.
TEST_F(FaultTest, ClientThatStopsReadingIsDropped) {
  StartService();
  const std::string request = "GET " + LargestAsset() + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < 50; ++i) pipelined += request;
  const int fd = StalledConnection();
  ASSERT_EQ(::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(pipelined.size()));
  const Clock::time_point start = Clock::now();

  EXPECT_EQ(Http("GET", "/").status, 200);
  const Descriptors after = IdleDescriptors();
  const Clock::duration dropped = Clock::now() - start;
  EXPECT_EQ(after.http, 1) << "the stalled connection is still open";
  EXPECT_GE(dropped, seconds(9));

  // The answers were cut short: far less than 50 files arrive.
  std::size_t received = 0;
  char chunk[65536];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received += static_cast<size_t>(n);
  ::close(fd);
  EXPECT_LT(received, 10 * std::filesystem::file_size(RepoRoot() + "/web/dist" + LargestAsset()));
  EXPECT_TRUE(Alive(pid()));
}

// Clients that go away before their request is complete, or right after
// sending it: the database statements of complete requests still run to their
// end, and every descriptor they took is given back.
TEST_F(FaultTest, ClientsLeavingMidRequestLeakNothing) {
  StartService();
  WarmUp();
  const Descriptors before = IdleDescriptors();

  Concurrently(20, [](int i) {
    HttpConnection connection;
    connection.Send(i % 2 == 0 ? "GET /api/projects HTTP/1.1\r\nHost: lo"
                               : "POST /api/projects HTTP/1.1\r\nHost: localhost\r\n"
                                 "Content-Length: 100\r\n\r\n{\"name\":");
  });

  constexpr int kLeavers = 10;
  {
    SqlSession lock(cluster_.pg(), OwnCluster::kDatabase);
    lock.Run("begin; lock table projects in share row exclusive mode");
    Concurrently(kLeavers, [](int i) {
      const std::string body = R"({"name":"left-)" + std::to_string(i) + R"("})";
      HttpConnection connection;
      connection.Send("POST /api/projects HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    ASSERT_TRUE(StatementsWaitForALock(std::min(kLeavers, PoolLimit())));
    lock.Run("commit");
  }
  EXPECT_TRUE(Eventually(
      [&] { return Count("select count(*) from projects where name like 'left-%'") == kLeavers; }));

  const Descriptors after = IdleDescriptors();
  EXPECT_EQ(after.http, 1);
  EXPECT_EQ(after.other, before.other);
  EXPECT_LE(after.database, ServiceConnectionLimit());
  EXPECT_EQ(Http("GET", "/api/projects").status, 200);
}

// Headers over 1 MiB and bodies over 8 MiB, many at once: each is refused with
// its status, and nothing stays behind.
TEST_F(FaultTest, OversizedRequestsAreRefusedAndLeaveNothingBehind) {
  StartService();
  WarmUp();
  const Descriptors before = IdleDescriptors();
  const std::string filler(kMiB + 1, 'a');
  const std::string body(8 * kMiB + 1, ' ');
  std::string chunked =
      "POST /api/projects HTTP/1.1\r\nHost: localhost\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 9; ++i) chunked += "100000\r\n" + std::string(kMiB, ' ') + "\r\n";
  chunked += "0\r\n\r\n";

  Concurrently(24, [&](int i) {
    switch (i % 3) {
      case 0:
        EXPECT_EQ(Http("GET", "/api/projects", "", {{"X-Filler", filler}}).status, 431);
        break;
      case 1:
        EXPECT_EQ(Send("POST", "/api/projects", body).status, 413);
        break;
      default:
        EXPECT_EQ(RawHttp(chunked).status, 413);
    }
  });

  const Descriptors after = IdleDescriptors();
  EXPECT_EQ(after.http, 1);
  EXPECT_EQ(after.other, before.other);
  EXPECT_EQ(Count("select count(*) from projects"), 0);
  EXPECT_EQ(Http("GET", "/api/projects").status, 200);
}

}  // namespace
}  // namespace tracker::testing
