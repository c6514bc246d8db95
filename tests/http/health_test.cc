// The routes for load balancers and monitoring: /healthz, /readyz, /metrics.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {
namespace {

// Compares the whole body, not a part of it, so it suits answers whose text is fixed. A wrong
// status prints the body, which usually tells why the service refused.
void ExpectPlainText(const HttpResponse& answer, int status, const std::string& body) {
  EXPECT_EQ(answer.status, status) << answer.body;
  EXPECT_EQ(answer.body, body);
  EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
}

// A listening socket that takes connections into its backlog and never answers.
class SilentServer {
 public:
  // Close-on-exec keeps the descriptor out of programs started while this object lives, such as
  // the service under test.
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays zero from the initializer, which makes the kernel choose a free one at bind;
    // getsockname then reads back the choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(HealthTest, AnswersWhileTheDatabaseServes) {
  const TestPg pg = TestPg::FromEnv();
  CreateDatabase(pg, "health_test");
  Service service(pg, {.dbname = "health_test", .port = UnusedPort()});
  const int port = service.port();
  ExpectPlainText(Http("GET", "/healthz", "", {}, port), 200, "ok");
  ExpectPlainText(Http("GET", "/readyz", "", {}, port), 200, "ready");
  // The flag tells the reader that no body follows, although the answer announces the two bytes of
  // "ok".
  HttpResponse head = RawHttp("HEAD /healthz HTTP/1.1\r\nHost: t\r\n\r\n", port, /*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "2");
  EXPECT_EQ(head.body, "");

  // Only the exact paths are new: the rest is answered as before.
  EXPECT_EQ(Http("GET", "/healthz/", "", {}, port).status, 404);
  // A POST has no health route, so it falls through to the catch-all and gets the HTML page with
  // 200, not a 405.
  HttpResponse posted = Http("POST", "/healthz", "", {}, port);
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.Header("Content-Type"), "text/html; charset=utf-8");

  // None of them writes a line.
  service.process().Signal(SIGTERM);
  // Wait comes before the output checks because only the exit status of the ended process holds
  // everything it wrote.
  ExitStatus status = service.process().Wait();
  EXPECT_EQ(status.code, 0);
  // The first newline must also be the last character: in an output of 10 characters it stands at
  // index 9. The requests above therefore added nothing to the one line.
  EXPECT_EQ(status.out.find('\n'), status.out.size() - 1) << status.out;
  EXPECT_EQ(status.err, "");
}

// Covers two ways to lose the database: a port where nobody listens, and a server that lets the
// client connect but never speaks. No database is created, as neither case gets far enough to need
// one.
TEST(HealthTest, NotReadyWithoutTheDatabase) {
  TestPg unreachable = TestPg::FromEnv();
  unreachable.port = UnusedPort();
  SilentServer silent;
  TestPg unanswering = TestPg::FromEnv();
  unanswering.port = silent.port();
  // The list holds copies, so the port is what tells the two cases apart below.
  for (const TestPg& pg : {unreachable, unanswering}) {
    Service service(pg, {.dbname = "health_test", .port = UnusedPort()});
    HttpResponse ready = Http("GET", "/readyz", "", {}, service.port());
    EXPECT_EQ(ready.status, 503) << ready.body;
    if (pg.port == silent.port()) {
      EXPECT_EQ(ready.body, "database: no answer within 1s");
    } else {
      // The text of a failed connection depends on its cause, so only its beginning and the word
      // "connect" are checked; the timeout has a fixed text.
      EXPECT_TRUE(ready.body.starts_with("database: ")) << ready.body;
      EXPECT_NE(ready.body.find("connect"), std::string::npos) << ready.body;
    }
    // Liveness does not depend on the database: this stays 200 while readiness is 503.
    ExpectPlainText(Http("GET", "/healthz", "", {}, service.port()), 200, "ok");
    // Skips the first line of the standard output and expects nothing after it. Without a newline,
    // npos + 1 wraps to 0 and the whole output is compared.
    EXPECT_EQ(service.process().Stderr() +
                  service.process().Stdout().substr(service.process().Stdout().find('\n') + 1),
              "")
        << "no log line";
  }
}

// The count of a series in the text, or -1 when it is missing.
long long SeriesValue(const std::string& text, const std::string& series) {
  // The newline in front and the blank behind pin the name to a whole line, so neither a "# HELP"
  // line nor a longer name matches. With a one-letter series found at 10, the number starts at 10
  // + 1 + 2 = 13.
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + series.size() + 2));
}

TEST(HealthTest, MetricsCountRequestsByRouteAndShowThePool) {
  const TestPg pg = TestPg::FromEnv();
  CreateDatabase(pg, "health_test");
  Service service(pg, {.dbname = "health_test", .port = UnusedPort()});
  const int port = service.port();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Http("GET", "/api/projects", "", {}, port).status, 200);
  EXPECT_EQ(Http("GET", "/api/projects/99", "", {}, port).status, 400);
  EXPECT_EQ(Http("GET", "/api/issues", "", {}, port).status, 301);
  EXPECT_EQ(Http("GET", "/projects", "", {}, port).status, 200);

  HttpResponse answer = Http("GET", "/metrics", "", {}, port);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = answer.body;
  // The counts follow from the six requests above. A request is counted under the pattern of its
  // route, not its path: /api/projects/99 appears under {id}, the redirected /api/issues under the
  // route with the slash, and /projects under "/".
  const std::vector<std::pair<std::string, long long>> expected = {
      {"tracker_http_requests_total{route=\"GET /api/projects\",code=\"2xx\"}", 3},
      {"tracker_http_requests_total{route=\"GET /api/projects/{id}\",code=\"4xx\"}", 1},
      {"tracker_http_requests_total{route=\"GET /api/issues/\",code=\"3xx\"}", 1},
      {"tracker_http_requests_total{route=\"/\",code=\"2xx\"}", 1},
      {"tracker_http_request_duration_seconds_count{route=\"GET /api/projects\"}", 3},
      {"tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"+Inf\"}", 3},
  };
  for (const auto& [series, value] : expected) {
    EXPECT_EQ(SeriesValue(text, series), value) << series << "\n" << text;
  }
  for (const std::string name : {"process_start_time_seconds", "process_resident_memory_bytes",
                                 "tracker_db_connections_open"}) {
    // Above zero also rules out the -1 of a missing series.
    EXPECT_GT(SeriesValue(text, name), 0) << name << "\n" << text;
  }
  // Nothing else runs while the metrics are written.
  for (const std::string name : {"tracker_db_connections_leased", "tracker_db_waiting",
                                 "tracker_db_statements_in_flight"}) {
    EXPECT_EQ(SeriesValue(text, name), 0) << name << "\n" << text;
  }
  // The project lists needed a connection, and it must be back in the pool by now.
  EXPECT_GE(SeriesValue(text, "tracker_db_connections_idle"), 1) << text;
}

}  // namespace
}  // namespace tracker::testing
