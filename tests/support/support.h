#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Helpers for process-level and HTTP black-box tests: the built binaries, a raw
// HTTP/1.1 client over loopback, and databases on the test run's PostgreSQL.
namespace tracker::testing {

// The repository root and the build directory of the running test binary.
std::string RepoRoot();
std::string BuildDir();
std::string ServiceBinary();  // BuildDir() + "/cmd/main/tracker"

// A directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  void WriteFile(std::string_view relative, std::string_view content, int mode = 0644) const;

 private:
  std::string path_;
};

struct ExitStatus {
  int code = -1;   // exit status, -1 when killed by a signal
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// A child process with its standard output and error captured in the
// background. The environment is this process's, with `set` entries ("K=V")
// added or replaced and `unset` names removed.
class Process {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::string workdir = ".";
    std::vector<std::string> set;
    std::vector<std::string> unset;
    std::string stdin_text;
  };
  explicit Process(Options options);
  ~Process();  // kills (SIGKILL) and reaps a child that still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits for the end; on timeout kills with SIGKILL and sets timed_out.
  ExitStatus Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Output captured so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  struct State;
  pid_t pid_ = -1;
  State* state_;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;
  bool closed = false;  // the server closed the connection after this answer
  bool cut = false;     // a chunked body ended before its final chunk

  // The first header of that name (case-insensitive), nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// One request on a fresh connection to 127.0.0.1:port; reads one answer
// (Content-Length, chunked, or until close; no body for HEAD).
HttpResponse Http(std::string_view method, std::string_view target, std::string_view body = "",
                  std::vector<std::pair<std::string, std::string>> headers = {}, int port = 3000);
// Sends the bytes as they are and reads one answer the same way; status 0 when
// the server closed without answering. `source`, when given, is the loopback
// address the connection comes from (any of 127.0.0.0/8).
HttpResponse RawHttp(std::string_view bytes, int port = 3000, bool head = false,
                     const std::string& source = "");

// One connection to 127.0.0.1:port for several requests in a row (keep-alive,
// pipelining); answers are read the way RawHttp reads them.
class HttpConnection {
 public:
  explicit HttpConnection(int port = 3000);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void Send(std::string_view bytes);
  HttpResponse Read(bool head = false);
  // Drops whatever still arrives and tells whether the server closed the
  // connection within the timeout.
  bool PeerClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_;
  std::string pending_;  // bytes read past the last answer
};

// True once something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once `condition` holds, asked every 10 ms; false when it has not held
// within `timeout`.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
bool PortIsFree(int port);
// A port on loopback that nothing listened on a moment ago.
int UnusedPort();
// The number of TCP sockets of this machine that listen on the port (IPv4 and IPv6).
int ListeningSockets(int port);

// The PostgreSQL cluster of the test run (scripts/test.sh exports it).
struct TestPg {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user = "tracker";
  std::string password;
  std::string cluster_dir;  // for scripts/pg.sh stop/start

  static TestPg FromEnv();
  // "host='...' port=... user='...' password='...' dbname='...' sslmode=disable"
  std::string ConnString(std::string_view dbname) const;
};

// Drops and creates database `name` owned by the test role; with `schema`
// true applies db/migrations to it.
void CreateDatabase(const TestPg& pg, std::string_view name, bool schema = true);
// Applies the migrations of db/migrations that database `dbname` lacks, as
// `tracker-user migrate` does; dies on failure.
void Migrate(const TestPg& pg, std::string_view dbname);
// Runs SQL (one or more statements) on database `dbname`; throws on failure.
void RunSql(const TestPg& pg, std::string_view dbname, std::string_view sql);
// Runs one query and returns the rows as text (NULL as "NULL").
std::vector<std::vector<std::string>> QuerySql(const TestPg& pg, std::string_view dbname,
                                               std::string_view sql);

// The service binary running from a temporary working directory whose
// config/config.yaml points at database `dbname`. It waits until its port
// listens. Tests that use port 3000 hold the CTest resource lock "port3000";
// on any other port the service listens on 127.0.0.1 only, by a LISTEN entry,
// unless `set` has one of its own or `config_yaml` is given (and names it).
class Service {
 public:
  struct Options {
    std::string dbname;
    std::vector<std::string> set;  // extra environment, "K=V"
    std::string config_yaml;       // when not empty, used instead of the generated file
    std::string config_tail;       // more sections after the generated file's
    int port = 3000;
    // REUSE_PORT=true; the port may already be taken by another service with
    // the same setting, and the wait is for one more listening socket on it.
    bool reuse_port = false;
  };
  Service(const TestPg& pg, Options options);
  ~Service();
  Process& process() { return *process_; }
  const std::string& workdir() const { return dir_.path(); }
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_;
  std::optional<Process> process_;
};

}  // namespace tracker::testing
