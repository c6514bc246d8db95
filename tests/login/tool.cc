/*
 * Runs the user administration tool for tests and reads back what it stored. A ToolDir supplies a
 * directory with the configuration that the tool reads. The tool then runs there either with its
 * whole input given at once, or on a pseudo-terminal where each text is typed only after its
 * prompt has appeared. The last functions go past the tool and query the users table directly.
 */
#include "tests/login/tool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tracker::testing {
namespace {

// The values are put between quotes without escaping, so they must not contain quotes or
// backslashes.
std::string ConfigYaml(const TestPg& pg, std::string_view dbname, std::string_view password) {
  return "app_name: test\ndatabase:\n  host: " + pg.host + "\n  port: \"" +
         std::to_string(pg.port) + "\"\n  user: " + pg.user + "\n  password: \"" +
         std::string(password) + "\"\n  name: " + std::string(dbname) + "\n";
}

// Appends what the terminal shows within the deadline; false once the tool
// has closed its side or the deadline has passed.
bool ReadScreen(int master, std::string& screen, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The rest is cut to whole milliseconds, so less than one counts as passed. This also keeps a
  // negative timeout, which would wait forever, away from poll.
  if (left.count() <= 0) return false;
  pollfd p{master, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::read(master, chunk, sizeof chunk);
  if (n <= 0) return false;  // EIO once the last descriptor of the tool's side is closed
  screen.append(chunk, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::string ToolBinary() { return BuildDir() + "/cmd/tracker-user/tracker-user"; }

std::string PerTestDatabase(std::string_view prefix) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Cut here so that every user of the name has the same one. "login_http_" takes 11 characters
  // and leaves 52 for the test, so names must differ within those. Call it only while a test runs,
  // as there is no current test otherwise.
  return (std::string(prefix) + test->name()).substr(0, 63);  // PostgreSQL's longest name
}

ToolDir::ToolDir(const TestPg& pg, std::string_view dbname) : ToolDir(pg, dbname, pg.password) {}

// Taking the password separately lets a test configure one that differs from the server's.
ToolDir::ToolDir(const TestPg& pg, std::string_view dbname, std::string_view password) {
  dir_.WriteFile("config/config.yaml", ConfigYaml(pg, dbname, password), 0600);
}

ExitStatus RunTool(const std::string& workdir, std::vector<std::string> args, std::string input) {
  args.insert(args.begin(), ToolBinary());
  Process tool(Process::Options{
      .argv = std::move(args), .workdir = workdir, .stdin_text = std::move(input)});
  return tool.Wait(std::chrono::seconds(60));
}

TerminalRun RunToolOnTerminal(const std::string& workdir, std::vector<std::string> args,
                              const std::vector<Exchange>& exchanges) {
  args.insert(args.begin(), ToolBinary());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the exec.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int master = -1;
  // The child gets the new terminal as its standard input, output and error.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // _exit leaves without running the exit handlers and flushing the buffers that the child
    // copied from the test program.
    if (::chdir(workdir.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  TerminalRun run;
  // One deadline covers the whole run, not each prompt.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t seen = 0;  // the screen up to here belongs to earlier prompts
  for (const Exchange& exchange : exchanges) {
    size_t at;
    // Searches before reading, because an earlier read may already have brought the prompt.
    while ((at = run.screen.find(exchange.prompt, seen)) == std::string::npos &&
           ReadScreen(master, run.screen, deadline)) {
    }
    if (at == std::string::npos) break;
    // Moves past this prompt so that the same text can be awaited again: a prompt of 10 characters
    // found at 0 makes the next search start at 10.
    seen = at + exchange.prompt.size();
    if (::write(master, exchange.typed.data(), exchange.typed.size()) < 0) break;
  }
  // Collects what follows the last prompt, and also the output of a run that broke off early.
  while (ReadScreen(master, run.screen, deadline)) {
  }
  ::close(master);
  // The screen ends when the tool closes the terminal, that is when it exits,
  // unless the deadline came first.
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // A tool ended by a signal has no exit code, so the initial value stays.
  if (WIFEXITED(raw)) run.code = WEXITSTATUS(raw);
  return run;
}

bool StoredHashVerifies(const TestPg& pg, std::string_view dbname, std::string_view login,
                        std::string_view password) {
  auto rows = QuerySql(
      pg, dbname, "select password_hash from users where login = '" + std::string(login) + "'");
  if (rows.size() != 1 || sodium_init() < 0) return false;
  // The stored text carries its own salt and limits, so this works whichever limits it was made
  // with.
  return crypto_pwhash_str_verify(rows[0][0].c_str(), password.data(), password.size()) == 0;
}

std::vector<std::string> StoredLogins(const TestPg& pg, std::string_view dbname) {
  std::vector<std::string> logins;
  for (auto& row : QuerySql(pg, dbname, "select login from users order by id")) {
    logins.push_back(row[0]);
  }
  return logins;
}

}  // namespace tracker::testing
