// The service binary as a process: its configuration failures, its echo, its
// start-up errors and its end by a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {
namespace {

// Starts the service binary with a chosen configuration file and environment, and checks how it
// ends and what it writes to each stream. Runs that should fail go through RunService, which waits
// for the end; runs that should start use Service, send requests or an interrupt, and then collect
// the output. Three parameterized suites cover files that cannot be loaded, the echoed values and
// the listening address. Port 3000 is shared by the whole machine, so cases that use it cannot run
// side by side. The variables listed here are cleared before each case.
const std::vector<std::string> kEchoedVariables = {"APP_NAME", "PORT", "HOST", "LISTEN",
                                                   "REUSE_PORT"};

// The variables of the configuration are never inherited: each case sets its own.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A PORT left over from the shell would otherwise change the expected `{3000 localhost}` in
    // the echo.
    for (const std::string& name : kEchoedVariables) ::unsetenv(name.c_str());
  }
};

// The port is passed as text, apart from pg.port, so that a test can write one that is not a
// number, such as `abc`. The password goes between double quotes as it is, so it must not contain
// a double quote or a backslash.
std::string DatabaseYaml(const TestPg& pg, std::string_view port, std::string_view dbname) {
  return "database:\n  host: " + pg.host + "\n  port: \"" + std::string(port) +
         "\"\n  user: " + pg.user + "\n  password: \"" + pg.password +
         "\"\n  name: " + std::string(dbname) + "\n";
}

std::string DatabaseEcho(const TestPg& pg, std::string_view port, std::string_view dbname) {
  return "{" + pg.host + " " + std::string(port) + " " + pg.user + " " + std::string(dbname) + "}";
}

// The text as it stands inside a JSON string, for texts without control characters.
std::string JsonEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The parts of a JSON log line that do not change from run to run.
void ExpectErrorEntry(const std::string& line, const std::string& msg, const std::string& error) {
  // Groups 1 and 2 are the optional fraction of a second and the time zone, so the message is
  // group 3 and the error group 4. The match must cover the whole text and `.` does not cross a
  // newline, so a second log line makes it fail.
  std::regex layout(
      R"re(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)","level":"ERROR",)re"
      R"re("msg":"(.*)","error":"(.*)"\}\n)re");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(line, parts, layout)) << line;
  EXPECT_EQ(parts[3], JsonEscaped(msg));
  EXPECT_EQ(parts[4], JsonEscaped(error));
}

// The output after the first line, which is the echo.
std::string AfterEcho(const std::string& out) { return out.substr(out.find('\n') + 1); }

// For runs that end by themselves: nothing here sends a signal before waiting.
ExitStatus RunService(const std::string& workdir, std::vector<std::string> set = {}) {
  Process process(Process::Options{
      .argv = {ServiceBinary()}, .workdir = workdir, .set = std::move(set), .unset = {}});
  return process.Wait();
}

struct FailedLoadCase {
  std::string name;
  std::optional<std::string> config_yaml;  // nullopt: no file at all
  std::vector<std::string> set;
  std::string first_line;
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const FailedLoadCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base next to the one from ProcessTest.
class FailedLoadTest : public ProcessTest, public ::testing::WithParamInterface<FailedLoadCase> {};

TEST_P(FailedLoadTest, PanicsWithStatusTwo) {
  const FailedLoadCase& c = GetParam();
  TempDir dir;
  // A missing file and an empty one are different cases: the first fails on open, the second on
  // parsing, with `EOF`.
  if (c.config_yaml) dir.WriteFile("config/config.yaml", *c.config_yaml);
  ExitStatus status = RunService(dir.path(), c.set);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(status.out, "");
  std::string head = "panic: " + c.first_line + "\n\n";
  ASSERT_TRUE(status.err.starts_with(head)) << status.err;
  // The trace names our own frames.
  EXPECT_NE(status.err.find("tracker::config::MustLoad", head.size()), std::string::npos)
      << status.err;
}

INSTANTIATE_TEST_SUITE_P(
    Process, FailedLoadTest,
    ::testing::Values(
        FailedLoadCase{"MissingFile",
                       std::nullopt,
                       {},
                       "open ./config/config.yaml: no such file or directory"},
        FailedLoadCase{"MissingFileWithVariables",
                       std::nullopt,
                       {"APP_NAME=app", "PORT=8080", "HOST=example"},
                       "open ./config/config.yaml: no such file or directory"},
        FailedLoadCase{"EmptyFile", "", {"PORT=8080"}, "config file parsing error: EOF"},
        FailedLoadCase{"ListenWithoutPort",
                       "server:\n  listen: 127.0.0.1\n",
                       {},
                       "config file parsing error: server.listen: address 127.0.0.1: missing "
                       "port in address"},
        FailedLoadCase{"ListenVariableOnAName",
                       "server:\n  listen: 127.0.0.1:3000\n",
                       {"LISTEN=localhost:3000"},
                       "config file parsing error: server.listen: address localhost:3000: host "
                       "localhost is not an IP address"},
        FailedLoadCase{"ReusePortNotASwitch",
                       "server:\n  reuse_port: on\n",
                       {},
                       "config file parsing error: server.reuse_port: parsing \"on\": want true "
                       "or false"},
        FailedLoadCase{"RepeatedKey",
                       "app_name: a\napp_name: b\n",
                       {},
                       "config file parsing error: yaml: unmarshal errors:\n"
                       "  line 2: mapping key \"app_name\" already defined at line 1"}),
    [](const ::testing::TestParamInfo<FailedLoadCase>& info) { return info.param.name; });

struct StartCase {
  std::string name;
  std::string yaml_head;  // the file before its database section
  std::vector<std::string> set;
  std::string echo_head;  // the echo's application name and server section
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public ProcessTest, public ::testing::WithParamInterface<StartCase> {};

// The service listens on 3000 whatever the echo says, writes the echo and
// nothing else, and an interrupt ends it without a word.
TEST_P(StartTest, EchoesAndEndsSilentlyOnInterrupt) {
  const StartCase& c = GetParam();
  TestPg pg = TestPg::FromEnv();
  std::string port = std::to_string(pg.port);
  // The database section is appended to yaml_head, so the head must end with a newline or be
  // empty. No database is created here, because the service starts without connecting to one.
  Service service(pg, {.dbname = "tracker",
                       .set = c.set,
                       .config_yaml = c.yaml_head + DatabaseYaml(pg, port, "tracker")});
  service.process().Signal(SIGINT);
  ExitStatus status = service.process().Wait();
  // The process must die of the signal itself, not catch it and exit with a status.
  EXPECT_EQ(status.signal, SIGINT);
  EXPECT_EQ(status.out, "&{" + c.echo_head + " " + DatabaseEcho(pg, port, "tracker") + "}\n");
  EXPECT_EQ(status.err, "");
}

// An empty name in the file falls back to `test`, but an empty APP_NAME really empties it, which
// leaves the echo starting with `&{ {3000 localhost}`. PORT=8080 wins over the file's 9000 in the
// echo.
INSTANTIATE_TEST_SUITE_P(
    Process, StartTest,
    ::testing::Values(
        StartCase{"Defaults", "", {}, "test {3000 localhost}"},
        StartCase{"FileValues",
                  "app_name: board\nserver:\n  port: 9000\n  host: file-host\n",
                  {},
                  "board {9000 file-host}"},
        StartCase{"EmptyFileNameTakesDefault", "app_name: \"\"\n", {}, "test {3000 localhost}"},
        StartCase{
            "EmptyVariableEmptiesTheName", "app_name: board\n", {"APP_NAME="}, " {3000 localhost}"},
        StartCase{"PortVariableChangesOnlyTheEcho",
                  "server:\n  port: 9000\n",
                  {"PORT=8080"},
                  "test {8080 localhost}"},
        StartCase{"HostVariableReplacesTheFile",
                  "server:\n  host: file-host\n",
                  {"HOST=env-host"},
                  "test {3000 env-host}"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(ProcessTest, ConnectionValuesAreQuoted) {
  TestPg pg = TestPg::FromEnv();
  // The apostrophe, the space and the backslash each have a meaning in a `key='value'` connection
  // string. Starting up would not reveal a quoting mistake, since no connection is made then; the
  // request below needs one.
  const std::string dbname = "process's \\ db";
  CreateDatabase(pg, dbname);
  Service service(pg, {.dbname = dbname});
  HttpResponse answer = Http("GET", "/api/projects");
  EXPECT_EQ(answer.status, 200) << answer.body;
  service.process().Signal(SIGINT);
  ExitStatus status = service.process().Wait();
  EXPECT_EQ(status.out,
            "&{test {3000 localhost} " + DatabaseEcho(pg, std::to_string(pg.port), dbname) + "}\n");
  EXPECT_EQ(status.err, "");
}

// True when a TCP connection to the IPv4 or IPv6 literal and port succeeds.
bool Accepts(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // The family is set once the text has parsed as an address of that family. Host names are not
  // resolved: one would leave the length at 0 and the result false, so callers must pass literals.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  }
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the handshake for a listening socket, so true means that something
  // listens there, not that it answers requests.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  ::close(fd);
  return connected;
}

// The kernel lists addresses as 32 hexadecimal digits without colons, so ::1 is 31 zeros and a 1.
// If the file cannot be opened, the loop does not run and the answer is false.
bool HasIpv6Loopback() {
  std::ifstream interfaces("/proc/net/if_inet6");
  std::string line;
  while (std::getline(interfaces, line)) {
    if (line.starts_with("00000000000000000000000000000001")) return true;
  }
  return false;
}

struct ListenCase {
  std::string name;
  std::string yaml_head;            // the file before its database section
  std::vector<std::string> set;     // with "%d" for the port
  std::string reached;              // an address that the service answers on
  std::vector<std::string> missed;  // addresses it does not listen on
};

void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

class ListenTest : public ProcessTest, public ::testing::WithParamInterface<ListenCase> {};

std::string WithPort(std::string text, int port) {
  const std::size_t mark = text.find("%d");
  if (mark != std::string::npos) text.replace(mark, 2, std::to_string(port));
  return text;
}

// The listener binds the configured address alone, and the echo stays as it was.
TEST_P(ListenTest, BindsTheConfiguredAddress) {
  const ListenCase& c = GetParam();
  // Of the addresses in the table, just the IPv6 ones contain a colon.
  if (c.reached.find(':') != std::string::npos && !HasIpv6Loopback()) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  TestPg pg = TestPg::FromEnv();
  CreateDatabase(pg, "process_listen");
  const int port = UnusedPort();
  std::vector<std::string> set;
  for (const std::string& entry : c.set) set.push_back(WithPort(entry, port));
  std::string port_text = std::to_string(pg.port);
  Service service(pg, {.dbname = "process_listen",
                       .set = set,
                       .config_yaml = WithPort(c.yaml_head, port) +
                                      DatabaseYaml(pg, port_text, "process_listen"),
                       .port = port});
  EXPECT_TRUE(Accepts(c.reached, port)) << c.reached;
  for (const std::string& host : c.missed) EXPECT_FALSE(Accepts(host, port)) << host;
  if (c.reached == "127.0.0.1") {
    EXPECT_EQ(Http("GET", "/api/projects", "", {}, port).status, 200);
  }
  service.process().Signal(SIGINT);
  ExitStatus status = service.process().Wait();
  EXPECT_EQ(status.signal, SIGINT);
  EXPECT_EQ(status.out,
            "&{test {3000 localhost} " + DatabaseEcho(pg, port_text, "process_listen") + "}\n");
  EXPECT_EQ(status.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Process, ListenTest,
    ::testing::Values(
        ListenCase{"VariableOnLoopback", "", {"LISTEN=127.0.0.1:%d"}, "127.0.0.1", {"127.0.0.2"}},
        ListenCase{"VariableBeatsTheFile",
                   "server:\n  listen: 127.0.0.2:%d\n",
                   {"LISTEN=127.0.0.1:%d"},
                   "127.0.0.1",
                   {"127.0.0.2"}},
        ListenCase{
            "FileOnIpv6Loopback", "server:\n  listen: \"[::1]:%d\"\n", {}, "::1", {"127.0.0.1"}}),
    [](const ::testing::TestParamInfo<ListenCase>& info) { return info.param.name; });

// Creating the pool connects to nothing: the service starts without its
// database, serves the client's files and answers API calls with the error.
TEST_F(ProcessTest, StartsWithoutTheDatabase) {
  TestPg pg = TestPg::FromEnv();
  pg.port = UnusedPort();
  Service service(pg, {.dbname = "tracker"});
  EXPECT_EQ(Http("GET", "/").status, 200);
  HttpResponse answer = Http("GET", "/api/projects");
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.body.find("\"status\":\"Error\""), std::string::npos) << answer.body;
  // Signal 0 delivers nothing and just checks that the process exists.
  EXPECT_EQ(::kill(service.process().pid(), 0), 0) << "the service still runs";
  std::string port = std::to_string(pg.port);
  EXPECT_TRUE(service.process().Stdout().starts_with("&{test {3000 localhost} " +
                                                     DatabaseEcho(pg, port, "tracker") + "}\n"));
}

TEST_F(ProcessTest, BadDatabasePortEndsWithStatusOne) {
  // Host and user keep their defaults, which the expected texts below spell out. The port given
  // here is not used, because the file gets `abc`.
  TestPg pg{.port = 0, .password = "never-shown-4817"};
  TempDir dir;
  dir.WriteFile("config/config.yaml", DatabaseYaml(pg, "abc", "tracker"));
  ExitStatus status = RunService(dir.path());
  EXPECT_EQ(status.code, 1);

  const std::string prefix = "Unable to create connection pool: ";
  ASSERT_TRUE(status.err.starts_with(prefix)) << status.err;
  ASSERT_TRUE(status.err.ends_with("\n")) << status.err;
  // Cuts out the text between the prefix and the final newline. The prefix has 34 characters, so
  // 100 characters of output leave 100 - 34 - 1 = 65. The two assertions above keep this
  // subtraction from wrapping around.
  std::string reason = status.err.substr(prefix.size(), status.err.size() - prefix.size() - 1);
  EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << status.err;
  EXPECT_TRUE(
      reason.starts_with("cannot parse `host='127.0.0.1' port='abc' user='tracker' "
                         "password=xxxxx dbname='tracker' sslmode="))
      << reason;
  EXPECT_NE(reason.find("`: invalid port ("), std::string::npos) << reason;

  EXPECT_TRUE(status.out.starts_with("&{test {3000 localhost} {127.0.0.1 abc tracker tracker}}\n"))
      << status.out;
  // The log entry repeats the reason from standard error, and its message is the prefix with the
  // trailing space included.
  ExpectErrorEntry(AfterEcho(status.out), prefix, reason);
  EXPECT_EQ((status.out + status.err).find(pg.password), std::string::npos);
}

// A listening socket of the test's own on 0.0.0.0:3000.
class PortHolder {
 public:
  PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3000);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Connections of earlier cases may linger in TIME_WAIT on the port.
    int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // Listening matters as well as binding: on Linux, SO_REUSEADDR on both sockets would let a
    // second one bind the port while neither listens. The constructor does not report failure, so
    // callers must check bound().
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST_F(ProcessTest, TakenPortEndsWithStatusOne) {
  TestPg pg{.port = 5432, .password = "never-shown-4817"};
  TempDir dir;
  dir.WriteFile("config/config.yaml", DatabaseYaml(pg, "5432", "tracker"));
  // Must stay alive until RunService returns, since its destructor frees the port.
  PortHolder holder;
  ASSERT_TRUE(holder.bound()) << "port 3000 is in use";
  ExitStatus status = RunService(dir.path());
  EXPECT_EQ(status.code, 1);
  // Unlike the bad database port, this failure is reported in the log on standard output alone.
  EXPECT_EQ(status.err, "");
  EXPECT_TRUE(status.out.starts_with("&{test {3000 localhost} {127.0.0.1 5432 tracker tracker}}\n"))
      << status.out;
  ExpectErrorEntry(AfterEcho(status.out), "Error starting http server",
                   "listen tcp 0.0.0.0:3000: bind: address already in use");
  EXPECT_EQ(status.out.find(pg.password), std::string::npos);
}

}  // namespace
}  // namespace tracker::testing
