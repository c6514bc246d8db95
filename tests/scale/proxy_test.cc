// Two instances of the service behind Debian's nginx with the site file of
// deploy/ (its ports and certificate paths replaced by the test's own), under
// a mixed load of 64 TLS connections; one instance is killed with SIGKILL in
// the middle of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/login/tool.h"
#include "tests/scale/helpers.h"
#include "tests/scale/tls_client.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

// `text` with `from` replaced by `to`, which must occur.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced. Throwing on a missing text makes an edit to the site
  // file that breaks a replacement stop the test, instead of leaving nginx on a fixed port or
  // certificate path.
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("the site has no \"" + from + "\"");
  return text.replace(at, from.size(), to);
}

// nginx in a directory of its own, running deploy/nginx.conf with the given
// instances, TLS on `tls_port` with a throw-away certificate for "localhost",
// and plain HTTP on `http_port`. Stopped with SIGTERM, which ends its workers too.
class Nginx {
 public:
  // Makes the certificate, rewrites the site file, wraps it in a main configuration and returns
  // once both ports accept connections. `instances` needs at least two ports, since at() throws on
  // fewer.
  Nginx(int tls_port, int http_port, const std::vector<int>& instances) {
    ::chmod(dir_.path().c_str(), 0755);  // the workers run as www-data under root
    const std::string dir = dir_.path();
    // The certificate is self-signed, so the same file serves as nginx's certificate and as the CA
    // file that clients verify it with. Its name must stay "localhost", which TlsConnection
    // checks. With -nodes the key is unencrypted and nginx can start without a passphrase.
    Process openssl(Process::Options{
        .argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                 "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                 dir + "/tls.key", "-out", cert()}});
    const ExitStatus made = openssl.Wait(std::chrono::seconds(60));
    if (made.code != 0) throw std::runtime_error("openssl: " + made.err);

    std::string site = ReadText(RepoRoot() + "/deploy/nginx.conf");
    // The blank after the port belongs to the match, so the whole port number is replaced and the
    // parameters behind it stay in place.
    site = Replaced(site, "server 127.0.0.1:3000 ",
                    "server 127.0.0.1:" + std::to_string(instances.at(0)) + " ");
    site = Replaced(site, "server 127.0.0.1:3001 ",
                    "server 127.0.0.1:" + std::to_string(instances.at(1)) + " ");
    // The IPv6 listeners go altogether: left in, they would bind the fixed ports 80 and 443, which
    // needs privileges and can collide with another server on the machine.
    site = Replaced(site, "    listen [::]:80;\n", "");
    site = Replaced(site, "    listen [::]:443 ssl http2;\n", "");
    site = Replaced(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port) + ";");
    site = Replaced(site, "listen 443 ssl http2;",
                    "listen 127.0.0.1:" + std::to_string(tls_port) + " ssl http2;");
    site = Replaced(site, "/etc/ssl/certs/tracker.example.org.pem", cert());
    site = Replaced(site, "/etc/ssl/private/tracker.example.org.key", dir + "/tls.key");
    dir_.WriteFile("site.conf", site);
    // nginx creates the directories named below (body, proxy and so on) itself at startup, but not
    // their parent, so that is made here.
    const std::string temp = dir + "/temp";
    std::filesystem::create_directories(temp);
    ::chmod(temp.c_str(), 0755);
    // "daemon off" keeps the master process in the foreground as the direct child of the test, so
    // the SIGTERM of the destructor reaches it. The "user" line is written only under root,
    // because nginx can change the user of its workers only then.
    dir_.WriteFile(
        "nginx.conf",
        std::string(::getuid() == 0 ? "user www-data;\n" : "") +
            "daemon off;\nworker_processes 2;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
            "/error.log;\nevents { worker_connections 1024; }\nhttp {\n"
            "  access_log off;\n  client_body_temp_path " +
            temp +
            "/body;\n"
            "  proxy_temp_path " +
            temp + "/proxy;\n  fastcgi_temp_path " + temp + "/fastcgi;\n  uwsgi_temp_path " + temp +
            "/uwsgi;\n  scgi_temp_path " + temp + "/scgi;\n  include " + dir + "/site.conf;\n}\n");
    // With -e even errors that come before the configuration is read land in the log that the
    // exception below quotes.
    process_.emplace(Process::Options{.argv = {"/usr/sbin/nginx", "-p", dir, "-c",
                                               dir + "/nginx.conf", "-e", dir + "/error.log"}});
    if (!WaitForPort(tls_port) || !WaitForPort(http_port)) {
      throw std::runtime_error("nginx did not start: " + ReadText(dir + "/error.log"));
    }
  }

  // process_ is set whenever this runs: a constructor that throws never gets its destructor
  // called, and one that finishes has started nginx.
  ~Nginx() {
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(30));
  }

  std::string cert() const { return dir_.path() + "/tls.crt"; }
  std::string ErrorLog() const { return ReadText(dir_.path() + "/error.log"); }

 private:
  TempDir dir_;
  std::optional<Process> process_;
};

// What one request of the load got.
struct Outcome {
  std::string method;
  std::string target;
  int status = 0;  // 0: no answer
  std::string id;  // of an issue created
};

// 64 connections, each sending in turn a creation, a read of what it created,
// the board's list and the project list; a connection that breaks is opened
// again.
class MixedLoad {
 public:
  // The threads start in the constructor's body, when the mutex, the flag and the vector they use
  // already exist. Each holds `this`, so the object must stay where it is until Stop has joined
  // them. `c` is captured by value because the loop goes on changing it.
  MixedLoad(int port, std::string ca_file) : port_(port), ca_file_(std::move(ca_file)) {
    for (int c = 0; c < kConnections; ++c) threads_.emplace_back([this, c] { Run(c); });
  }
  ~MixedLoad() { Stop(); }

  static constexpr int kConnections = 64;

  // Each thread ends its current request before it sees the flag, so no outcome is cut off, and
  // after the joins outcomes_ no longer changes. A second call finds nothing joinable, which lets
  // the destructor follow an explicit Stop.
  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Counts finished requests of every kind, those without an answer included, so it keeps growing
  // while requests fail.
  std::size_t Done() const {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }

  std::vector<Outcome> Outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  // The body of one thread, which owns its connection and last_id; only outcomes_ and stop_ are
  // shared. The request is chosen by n % 4, so connection 7 creates "c7-0" at n = 0 and "c7-4" at
  // n = 4, with three reads in between.
  void Run(int connection) {
    static const std::regex kId(R"re("data":\{"id":([0-9]+),)re");
    std::optional<TlsConnection> tls;
    std::string last_id;
    for (int n = 0; !stop_; ++n) {
      // Open() only tells whether the handshake succeeded and stays true when the connection
      // breaks later. That is why the code below resets `tls` after a failure or an announced
      // close.
      if (!tls || !tls->Open()) tls.emplace(port_, ca_file_);
      Outcome outcome;
      std::string body;
      switch (n % 4) {
        case 0:
          outcome.method = "POST";
          outcome.target = "/api/issues";
          body = R"({"name":"c)" + std::to_string(connection) + "-" + std::to_string(n) +
                 R"(","status_id":1,"project_id":1})";
          break;
        case 1:
          outcome.method = "GET";
          // Until a creation of this connection has been answered there is no issue to read, so
          // the status list is asked for. After a refused creation last_id still names the
          // previous one.
          outcome.target = last_id.empty() ? "/api/statuses/" : "/api/issues/" + last_id;
          break;
        case 2:
          outcome.method = "GET";
          outcome.target = "/api/issues/";
          break;
        default:
          outcome.method = "GET";
          outcome.target = "/api/projects";
      }
      // On a connection that could not be opened this returns nothing at once, and the outcome
      // keeps status 0. A failed connect therefore counts as an unanswered request and is not
      // silently retried.
      std::optional<TlsAnswer> answer = tls->Request(outcome.method, outcome.target, body);
      if (answer) {
        outcome.status = answer->status;
        std::smatch id;
        if (outcome.method == "POST" && answer->status == 200 &&
            std::regex_search(answer->body, id, kId)) {
          outcome.id = id[1];
          last_id = outcome.id;
        }
        if (answer->headers.find("connection: close") != std::string::npos) tls.reset();
      } else {
        tls.reset();
      }
      // Locked only after the answer is in: holding the mutex during the request would let the
      // connections take turns instead of loading nginx together.
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(outcome));
    }
  }

  const int port_;
  const std::string ca_file_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::vector<Outcome> outcomes_;
  std::vector<std::thread> threads_;
};

// Both instances share one database, so either can serve any issue, and the database is what the
// answers are compared with at the end. The checks on the idle pair come first, then the load, the
// kill in the middle of it and the count.
TEST(ProxyTest, MixedLoadThroughNginxSurvivesTheLossOfAnInstance) {
  const TestPg pg = TestPg::FromEnv();
  const std::string db = "scale_proxy";
  CreateDatabase(pg, db);
  // The creations below name status_id 1 and project_id 1, so a status and a project must be there
  // before the first of them.
  RunSql(pg, db,
         "insert into projects (name, description, key) values ('Backend', '', 'BAC');"
         "insert into statuses (name, description) values ('To do', '')");
  // Each port is taken before the next is chosen, so no two can be the same.
  auto start = [&](int port) {
    return std::make_unique<Service>(
        pg, Service::Options{
                .dbname = db, .set = {"LISTEN=127.0.0.1:" + std::to_string(port)}, .port = port});
  };
  std::unique_ptr<Service> first = start(UnusedPort());
  std::unique_ptr<Service> second = start(UnusedPort());
  const int tls_port = UnusedPort();
  const int http_port = UnusedPort();
  Nginx nginx(tls_port, http_port, {first->port(), second->port()});

  // One origin: the client's page and the API, over TLS; plain HTTP redirects.
  {
    TlsConnection tls(tls_port, nginx.cert());
    ASSERT_TRUE(tls.Open());
    std::optional<TlsAnswer> page = tls.Request("GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->headers.find("content-type: text/html"), std::string::npos);
    std::optional<TlsAnswer> projects = tls.Request("GET", "/api/projects");
    ASSERT_TRUE(projects);
    EXPECT_EQ(projects->status, 200);
    const HttpResponse plain = Http("GET", "/api/projects", "", {}, http_port);
    EXPECT_EQ(plain.status, 301);
    EXPECT_EQ(plain.Header("Location"), "https://localhost/api/projects");
  }

  // An event written through either instance reaches a stream that nginx
  // holds open on one of them: one of the two writes went through the other.
  {
    TlsConnection stream(tls_port, nginx.cert());
    ASSERT_TRUE(stream.Send("/api/events"));
    // The stream's headers must have arrived before the first write, or its event could be sent
    // before anyone listens.
    ASSERT_TRUE(stream.Await("text/event-stream", std::chrono::seconds(30)));
    static const std::regex kCreatedId(R"re("data":\{"id":([0-9]+),)re");
    for (const Service* writer : {first.get(), second.get()}) {
      const std::string name = "event through " + std::to_string(writer->port());
      // Written straight to the instance's own port, past nginx, so that it is certain which
      // instance took the write.
      const HttpResponse created =
          Http("POST", "/api/issues", R"({"name":")" + name + R"(","status_id":1,"project_id":1})",
               {{"Content-Type", "application/json"}}, writer->port());
      ASSERT_EQ(created.status, 200) << created.body;
      std::smatch id;
      ASSERT_TRUE(std::regex_search(created.body, id, kCreatedId)) << created.body;
      // Await searches everything received since Send, so the text must be unique to this write.
      // The closing comma keeps id 1 from matching an event for id 12.
      const std::string event = R"("op":"created","id":)" + id[1].str() + ",";
      EXPECT_TRUE(stream.Await(event, std::chrono::seconds(30))) << name;
    }
  }

  MixedLoad load(tls_port, nginx.cert());
  ASSERT_TRUE(WaitFor([&] { return load.Done() >= 2000; }));
  first->process().Signal(SIGKILL);
  // Read after the signal, so the 4000 further outcomes all finish after the kill. At most 64 of
  // them, one for each connection, can have been under way already.
  const std::size_t at_kill = load.Done();
  ASSERT_TRUE(WaitFor([&] { return load.Done() >= at_kill + 4000; }));
  // The load must have ended before the outcomes are counted and the issues read, or creations
  // could still be added between the two.
  load.Stop();

  int failed_gets = 0;
  int unanswered_posts = 0;
  std::set<std::string> created;
  std::map<std::string, int> statuses;  // "METHOD status" and how often
  for (const Outcome& outcome : load.Outcomes()) {
    ++statuses[outcome.method + " " + std::to_string(outcome.status)];
    // The rule differs by method: a GET has to get 200 even across the kill, while a POST may be
    // refused with an error but must get some answer.
    if (outcome.method == "GET") {
      failed_gets += outcome.status != 200;
    } else if (outcome.status == 0) {
      ++unanswered_posts;
    } else if (outcome.status == 200) {
      EXPECT_FALSE(outcome.id.empty());
      created.insert(outcome.id);
    } else {
      EXPECT_GE(outcome.status, 400);  // refused with an error
    }
  }
  std::set<std::string> stored;
  // Leaves out the two issues written for the event stream, which are not in `created`. The names
  // of the load start with "c" and are not affected.
  for (const auto& row : QuerySql(pg, db, "select id from issues where name not like 'event %'"))
    stored.insert(row.at(0));
  int lost = 0;
  for (const std::string& id : created) lost += stored.count(id) == 0;

  EXPECT_EQ(failed_gets, 0);
  EXPECT_EQ(unanswered_posts, 0);
  EXPECT_EQ(lost, 0);
  // The issues stored without a 200 are the stored ones less those answered and found: stored -
  // (created - lost). With 503 stored, 500 created and 0 lost that gives 3. Adding `lost` before
  // subtracting keeps the unsigned result from wrapping below zero.
  std::cout << "proxy: " << load.Outcomes().size() << " requests, " << at_kill
            << " before the kill; " << failed_gets << " failed GETs, " << unanswered_posts
            << " POSTs without an answer, " << created.size() << " creations answered 200, " << lost
            << " of them lost; " << stored.size() + lost - created.size()
            << " refused creations applied all the same; answers:";
  for (const auto& [answer, count] : statuses) std::cout << " " << answer << " x" << count;
  std::cout << "\n";
}

std::string LoginBody(std::string_view login, std::string_view password) {
  return R"({"login":")" + std::string(login) + R"(","password":")" + std::string(password) +
         R"("})";
}

// Behind nginx every client comes from the proxy's address; with nginx
// trusted, the service tells them apart by the address nginx forwards, and a
// header that a client writes itself, through nginx or straight to the
// service, makes it nobody else.
TEST(ProxyTest, ClientsBehindNginxAreThrottledApartAndAForgedHeaderGainsNothing) {
  const TestPg pg = TestPg::FromEnv();
  const std::string db = "scale_proxy_clients";
  CreateDatabase(pg, db);
  const int port = UnusedPort();
  // Both of nginx's upstream lines name the one instance, so one throttle sees every sign-in.
  Service service(pg, Service::Options{.dbname = db,
                                       .set = {"LISTEN=127.0.0.1:" + std::to_string(port)},
                                       .config_tail = "server:\n  trusted_proxies: [127.0.0.1]\n"
                                                      "auth:\n  required: true\n",
                                       .port = port});
  ASSERT_EQ(RunTool(service.workdir(), {"add", "bob"}, "right password\n").code, 0);
  const int tls_port = UnusedPort();
  Nginx nginx(tls_port, UnusedPort(), {port, port});

  // Sign-ins of one client through nginx, from its own loopback address.
  auto sign_in = [&](const std::string& client, std::string_view login, std::string_view password,
                     std::string_view headers = "") {
    TlsConnection tls(tls_port, nginx.cert(), client);
    std::optional<TlsAnswer> answer =
        tls.Request("POST", "/api/login", LoginBody(login, password), headers);
    return answer ? answer->status : 0;
  };
  const std::string attacker = "127.0.0.2";
  const std::string user = "127.0.0.3";
  // Twenty failures, each for a login of its own, use up the attacker's address.
  for (int n = 0; n < 20; ++n) {
    ASSERT_EQ(sign_in(attacker, "nobody" + std::to_string(n), "guess"), 401) << n;
  }
  EXPECT_EQ(sign_in(attacker, "bob", "right password"), 429);
  // A forged X-Forwarded-For is followed by the address nginx saw: still the attacker.
  EXPECT_EQ(sign_in(attacker, "bob", "right password", "X-Forwarded-For: " + user + "\r\n"), 429);
  // Straight to the service the header counts for nothing, and the attacker's
  // own address is the one that is throttled.
  const std::string body = LoginBody("bob", "right password");
  const std::string direct =
      "POST /api/login HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Type: application/json\r\nX-Forwarded-For: " +
      user + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(RawHttp(direct, port, false, attacker).status, 429);
  // The other client behind the same proxy signs in as ever.
  EXPECT_EQ(sign_in(user, "bob", "right password"), 201);
}

}  // namespace
}  // namespace tracker::testing
