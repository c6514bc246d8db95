/*
 * Gives tests a scratch folder, child processes, a plain HTTP client on loopback, databases on the
 * test cluster and a running service built from these. Service writes its configuration into a
 * TempDir, starts the binary there as a Process and returns once the port has a new listening
 * socket. Requests then pass through SendAll and ReadResponse, which keeps bytes beyond one answer
 * for the next. Each database helper opens a connection of its own, so no session state carries
 * over between calls. Setup failures are thrown as exceptions through Die.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "internal/config/connection_string.h"
#include "internal/migrate/migrate.h"

extern char** environ;

namespace tracker::testing {
namespace {

// A variable that is set but empty counts as not set.
std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

[[noreturn]] void Die(const std::string& what) { throw std::runtime_error(what); }

// The sizes are compared first because std::equal takes its second range to be as long as the
// first. The casts matter because tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a blocking socket that the caller closes, or -1 when the connection fails. That failure
// is an ordinary result, since WaitForPort and PortIsFree ask for it; a bad source address throws
// instead.
int ConnectLoopback(int port, const std::string& source = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("socket: " + std::string(std::strerror(errno)));
  if (!source.empty()) {
    // The port stays 0, so the kernel picks one and only the address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      Die("cannot bind to " + source);
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads whatever is available within the deadline; false on close or timeout.
bool ReadMore(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Time left is cut to whole milliseconds, so less than one counts as passed. Returning here also
  // keeps a negative timeout from poll, which would wait without end.
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// Reads one answer; `buffer` holds the bytes already read and keeps those that
// follow the answer (the next answer on a kept-alive connection).
HttpResponse ReadResponse(int fd, std::string& buffer, bool head) {
  using namespace std::chrono;
  // One deadline covers the header and the body together, so a server that sends a little at a
  // time cannot stretch the wait.
  auto deadline = steady_clock::now() + seconds(30);
  HttpResponse response;
  size_t header_end;
  // The buffer is searched before the socket is read: on a kept-alive connection the whole next
  // answer may already be there.
  while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, buffer, deadline)) {
      response.closed = true;
      return response;  // status 0: no answer
    }
  }
  std::istringstream head_lines(buffer.substr(0, header_end));
  std::string line;
  std::getline(head_lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // "HTTP/1.1 200 OK"
  auto first_space = line.find(' ');
  auto second_space = line.find(' ', first_space + 1);
  // In "HTTP/1.1 200 OK" the first space is at 8 and the second at 12, so the status is read from
  // 9 to 11 and the reason from 13.
  response.status = std::atoi(line.substr(first_space + 1, 3).c_str());
  if (second_space != std::string::npos) response.reason = line.substr(second_space + 1);
  while (std::getline(head_lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // When the value is empty or all spaces the search gives npos, and erase then leaves an empty
    // string.
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  std::string rest = buffer.substr(header_end + 4);
  auto connection = response.Header("Connection");
  bool close_after = connection && EqualsIgnoreCase(*connection, "close");
  // HTTP gives these answers no body even when they carry a Content-Length, as one to HEAD may.
  // Waiting for one would last until the deadline, so the remaining bytes go back to the buffer
  // for the next answer.
  bool no_body = head || response.status == 204 || response.status == 304 ||
                 (response.status >= 100 && response.status < 200);
  if (no_body) {
    buffer = rest;
    response.closed = close_after;
    return response;
  }
  if (auto length = response.Header("Content-Length")) {
    size_t want = std::stoul(*length);
    while (rest.size() < want && ReadMore(fd, rest, deadline)) {
    }
    response.body = rest.substr(0, want);
    buffer = rest.size() > want ? rest.substr(want) : std::string();
  } else if (auto encoding = response.Header("Transfer-Encoding");
             encoding && EqualsIgnoreCase(*encoding, "chunked")) {
    // Here pos is the start of a chunk's size line and eol its end. For "5\r\nhello\r\n0\r\n\r\n",
    // eol is 1 and the data starts at 3; pos moves to 10, eol to 11, and the answer ends at eol +
    // 4 = 15.
    size_t pos = 0;
    for (;;) {
      size_t eol;
      while ((eol = rest.find("\r\n", pos)) == std::string::npos && ReadMore(fd, rest, deadline)) {
      }
      if (eol == std::string::npos) {
        // The body keeps the whole chunks that came before the break, and the connection is
        // reported closed because the place in the stream is lost.
        response.cut = true;
        close_after = true;
        break;
      }
      // The size is hexadecimal, and stoul stops at the first other character, so "1a;x" gives 26
      // and a chunk extension is ignored.
      size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
      while (rest.size() < eol + 2 + size + 2 && ReadMore(fd, rest, deadline)) {
      }
      if (rest.size() < eol + 2 + size + 2) {
        response.cut = true;
        close_after = true;
        break;
      }
      // The last chunk has no data, so the blank line is expected right after its size line, with
      // no trailer fields between.
      if (size == 0) {
        buffer = rest.size() > eol + 4 ? rest.substr(eol + 4) : std::string();
        break;
      }
      response.body += rest.substr(eol + 2, size);
      pos = eol + 2 + size + 2;
    }
  } else {
    // With neither a length nor chunks the body runs until the server closes, so nothing can
    // follow it on this connection.
    while (ReadMore(fd, rest, deadline)) {
    }
    response.body = rest;
    buffer.clear();
    close_after = true;
  }
  response.closed = close_after;
  return response;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error, where SIGPIPE would end the test program.
void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server may close early (limits); the answer tells
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Owns one libpq connection. PQconnectdb returns an object even on failure, and the destructor
// does not run when the constructor throws, so that path frees it itself, after copying the
// message that belongs to it.
struct Connection {
  PGconn* conn;
  explicit Connection(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(conn);
      PQfinish(conn);
      Die("connect: " + message);
    }
    // Without this, libpq prints notices to stderr, such as the one for dropping a database that
    // does not exist.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
  }
  ~Connection() { PQfinish(conn); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// Doubles inner quotes, so a"b becomes "a""b" and a name cannot end its own quoting.
std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string RepoRoot() { return EnvOr("TRACKER_ROOT", TRACKER_SOURCE_DIR); }
std::string BuildDir() { return TRACKER_BINARY_DIR; }
std::string ServiceBinary() { return BuildDir() + "/cmd/main/tracker"; }

TempDir::TempDir() {
  std::string pattern = "/tmp/tracker-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the pattern must be a string of our own.
  if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::WriteFile(std::string_view relative, std::string_view content, int mode) const {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  {
    // The inner scope closes the stream, so the content is written out before chmod sets the mode.
    // Setting it separately makes it exact, whatever the umask.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ::chmod(file.c_str(), static_cast<mode_t>(mode));
}

// Shared by the Process and its reader thread. The mutex guards out and err, which the thread
// appends to while a test may be reading them; the thread must be joined before this is deleted.
struct Process::State {
  mutable std::mutex mutex;
  std::string out;
  std::string err;
  std::thread reader;
  int out_fd = -1;
  int err_fd = -1;
};

Process::Process(Options options) : state_(new State) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // O_CLOEXEC keeps these ends out of other programs started later; one holding a write end would
  // keep the reader waiting. The copies dup2 makes in the child lack the flag, so its 0, 1 and 2
  // survive execve.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    Die("pipe failed");
  }
  // The child gets this environment less the names in unset and those given anew in set, so no
  // name appears twice through a replacement. Names are compared whole: setting LISTEN leaves an
  // inherited LISTEN_FDS alone.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool drop = std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end();
    for (const auto& s : options.set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& s : options.set) env.push_back(s);

  pid_ = ::fork();
  if (pid_ < 0) Die("fork failed");
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setpgid(0, 0);
    // The folder changes before execve, so a relative argv[0] is resolved from workdir; PATH is
    // not searched. A failure of either shows as exit code 127, and _exit skips the exit handlers
    // copied from the test program.
    if (::chdir(options.workdir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv, envp;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  std::string_view input = options.stdin_text;  // small inputs only: fits the pipe
  while (!input.empty()) {
    ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.remove_prefix(static_cast<size_t>(n));
  }
  ::close(in_pipe[1]);
  state_->out_fd = out_pipe[0];
  state_->err_fd = err_pipe[0];
  // Draining both pipes together keeps the child from blocking on a full one while nobody asks for
  // its output. The thread captures the state pointer and not the Process.
  state_->reader = std::thread([state = state_] {
    pollfd fds[2] = {{state->out_fd, POLLIN, 0}, {state->err_fd, POLLIN, 0}};
    int open = 2;
    char chunk[65536];
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // poll skips negative descriptors, so a closed pipe keeps its place in the array. A
        // hang-up also sets revents, and read then returns 0.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard lock(state->mutex);
        (i == 0 ? state->out : state->err).append(chunk, static_cast<size_t>(n));
      }
    }
  });
}

// Killing comes first because the reader ends only when the pipes' writers are gone, and the state
// is deleted only after the reader has ended.
Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (state_->reader.joinable()) state_->reader.join();
  delete state_;
}

void Process::Signal(int sig) const {
  // After Wait pid_ is -1, and kill with -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

// Usable once, as it reaps the child. It looks every 5 ms; when the timeout passes the child is
// killed, timed_out is set and the output so far is still returned.
ExitStatus Process::Wait(std::chrono::milliseconds timeout) {
  ExitStatus status;
  if (pid_ <= 0) Die("process already waited for");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int raw = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &raw, 0);
      status.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The kernel may reuse the number once the child is reaped, so neither Signal nor the destructor
  // may use it again.
  pid_ = -1;
  // Children of the child (none expected) could keep the pipes open; the
  // reader ends when every writer is gone.
  state_->reader.join();
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  // Read after the join, so everything the child wrote is in.
  status.out = Stdout();
  status.err = Stderr();
  return status;
}

std::string Process::Stdout() const {
  std::lock_guard lock(state_->mutex);
  return state_->out;
}

std::string Process::Stderr() const {
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

// Gives the first field of that name when several were sent.
std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

HttpResponse Http(std::string_view method, std::string_view target, std::string_view body,
                  std::vector<std::pair<std::string, std::string>> headers, int port) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\n");
  bool has_length = false;
  for (const auto& [key, value] : headers) {
    has_length = has_length || EqualsIgnoreCase(key, "Content-Length");
    request.append(key).append(": ").append(value).append("\r\n");
  }
  // A POST or PUT announces its length even when it is 0. A Content-Length among the given headers
  // is sent as it stands, so a test can state one that does not match the body.
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT")) {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);
  return RawHttp(request, port, method == "HEAD");
}

HttpResponse RawHttp(std::string_view bytes, int port, bool head, const std::string& source) {
  int fd = ConnectLoopback(port, source);
  if (fd < 0) Die("cannot connect to port " + std::to_string(port));
  SendAll(fd, bytes);
  std::string buffer;
  HttpResponse response = ReadResponse(fd, buffer, head);
  ::close(fd);
  return response;
}

HttpConnection::HttpConnection(int port) : fd_(ConnectLoopback(port)) {
  if (fd_ < 0) Die("cannot connect to port " + std::to_string(port));
}

HttpConnection::~HttpConnection() { ::close(fd_); }

void HttpConnection::Send(std::string_view bytes) { SendAll(fd_, bytes); }

// pending_ carries what arrived beyond this answer to the next Read, which pipelined requests
// need.
HttpResponse HttpConnection::Read(bool head) { return ReadResponse(fd_, pending_, head); }

// Drops incoming bytes until the close or the deadline; ReadMore returns false for both. The poll
// and peek after it tell them apart: a closed socket stays readable and recv gives 0 or an error.
bool HttpConnection::PeerClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string ignored;
  while (ReadMore(fd_, ignored, deadline)) {
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;  // still open: the deadline passed
  char byte;
  return ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of zero.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool PortIsFree(int port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which. The port is not held
// after the call, so use it soon.
int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Reads the kernel's tables instead of connecting, so the service sees no stray connection, and
// several listeners sharing a port are counted one by one.
int ListeningSockets(int port) {
  constexpr std::string_view kListen = "0A";
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      // "  0: 0100007F:0BB8 00000000:0000 0A ...": local address, remote address, state.
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != kListen) continue;
      // Ports are in hexadecimal: "0100007F:0BB8" gives 0BB8, which is 3000. The address is not
      // compared.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) ++count;
    }
  }
  return count;
}

TestPg TestPg::FromEnv() {
  TestPg pg;
  pg.port = std::atoi(EnvOr("TRACKER_TEST_PG_PORT", "0").c_str());
  pg.password = EnvOr("TRACKER_TEST_PG_PASSWORD", "");
  pg.cluster_dir = EnvOr("TRACKER_TEST_PG_DIR", "");
  if (pg.port == 0) Die("TRACKER_TEST_PG_PORT is not set: run the tests through make test");
  return pg;
}

std::string TestPg::ConnString(std::string_view dbname) const {
  using config::QuoteValue;
  return "host=" + QuoteValue(host) + " port=" + std::to_string(port) +
         " user=" + QuoteValue(user) + " password=" + QuoteValue(password) +
         " dbname=" + QuoteValue(dbname) + " sslmode=disable";
}

void CreateDatabase(const TestPg& pg, std::string_view name, bool schema) {
  // Dropping and creating are separate calls because PostgreSQL refuses both inside a transaction,
  // and several statements in one PQexec run as one. They go through the postgres database, as a
  // session cannot drop its own; force ends sessions left on the old one.
  RunSql(pg, "postgres", "drop database if exists " + QuoteIdent(name) + " with (force)");
  RunSql(pg, "postgres", "create database " + QuoteIdent(name));
  if (schema) Migrate(pg, name);
}

void Migrate(const TestPg& pg, std::string_view dbname) {
  auto migrations = migrate::ReadDirectory(RepoRoot() + "/db/migrations");
  if (!migrations) Die("migrations: " + migrations.error().message);
  auto applied =
      migrate::Apply(pg.ConnString(dbname), *migrations, [](const migrate::Migration&) {});
  if (!applied) Die("migrations: " + applied.error().message);
}

void RunSql(const TestPg& pg, std::string_view dbname, std::string_view sql) {
  Connection c(pg.ConnString(dbname));
  // Several statements in one string run as a single transaction unless they contain their own, so
  // an error undoes those before it.
  PGresult* result = PQexec(c.conn, std::string(sql).c_str());
  ExecStatusType status = PQresultStatus(result);
  std::string message = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Die("sql: " + message);
}

std::vector<std::vector<std::string>> QuerySql(const TestPg& pg, std::string_view dbname,
                                               std::string_view sql) {
  Connection c(pg.ConnString(dbname));
  PGresult* result = PQexec(c.conn, std::string(sql).c_str());
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    std::string message = PQresultErrorMessage(result);
    PQclear(result);
    Die("sql: " + message);
  }
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < PQntuples(result); ++r) {
    auto& row = rows.emplace_back();
    for (int f = 0; f < PQnfields(result); ++f) {
      // A null and the text NULL look the same to the caller.
      row.emplace_back(PQgetisnull(result, r, f) ? "NULL" : PQgetvalue(result, r, f));
    }
  }
  PQclear(result);
  return rows;
}

Service::Service(const TestPg& pg, Options options) : port_(options.port) {
  std::string config = options.config_yaml;
  // A config_yaml replaces all of this, config_tail included.
  if (config.empty()) {
    config = "app_name: test\ndatabase:\n  host: " + pg.host + "\n  port: \"" +
             std::to_string(pg.port) + "\"\n  user: " + pg.user + "\n  password: \"" + pg.password +
             "\"\n  name: " + options.dbname + "\n" + options.config_tail;
  }
  dir_.WriteFile("config/config.yaml", config, 0600);
  std::vector<std::string> set = std::move(options.set);
  const bool listen_given = std::ranges::any_of(
      set, [](const std::string& entry) { return entry.starts_with("LISTEN="); });
  // With a config_yaml no LISTEN is added, so the configuration itself must lead the service to
  // port_, which the wait below watches.
  if (port_ != 3000 && !listen_given && options.config_yaml.empty())
    set.push_back("LISTEN=127.0.0.1:" + std::to_string(port_));
  if (options.reuse_port) set.push_back("REUSE_PORT=true");
  // Counted before the start because with reuse_port another service may already listen; a rise,
  // say from 1 to 2, then shows that this one is up.
  const int listening_before = ListeningSockets(port_);
  if (!options.reuse_port && listening_before > 0) {
    Die("port " + std::to_string(port_) + " is already in use");
  }
  process_.emplace(Process::Options{
      .argv = {ServiceBinary()}, .workdir = dir_.path(), .set = std::move(set), .unset = {}});
  // A listening socket takes connections into its backlog at once.
  auto started = [&] { return ListeningSockets(port_) > listening_before; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // A service that already exited is reaped, and one that hangs is killed after 100 ms; either
      // way its output goes into the error.
      ExitStatus status = process_->Wait(std::chrono::milliseconds(100));
      Die("the service did not start: " + status.out + status.err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Service::~Service() = default;

}  // namespace tracker::testing
