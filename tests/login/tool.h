#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/support.h"

// Running the tracker-user admin tool from the tests.
namespace tracker::testing {

std::string ToolBinary();  // BuildDir() + "/cmd/tracker-user/tracker-user"

// A database name of the running test's own, `prefix` and the test's name, so
// that tests running at the same time never share a database.
std::string PerTestDatabase(std::string_view prefix);

// A working directory whose config/config.yaml points at database `dbname`;
// `password` replaces the test role's password when given.
class ToolDir {
 public:
  ToolDir(const TestPg& pg, std::string_view dbname);
  ToolDir(const TestPg& pg, std::string_view dbname, std::string_view password);
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Runs the tool in `workdir` with standard input from a pipe holding `input`.
ExitStatus RunTool(const std::string& workdir, std::vector<std::string> args,
                   std::string input = "");

// One prompt that the tool shows and the text typed after it appears.
struct Exchange {
  std::string prompt;
  std::string typed;
};

struct TerminalRun {
  int code = -1;       // exit status, -1 when it did not exit normally
  std::string screen;  // everything the terminal showed, echo included
};

// Runs the tool on a fresh pseudo-terminal (standard input, output and error),
// typing each exchange's text once its prompt is on the screen.
TerminalRun RunToolOnTerminal(const std::string& workdir, std::vector<std::string> args,
                              const std::vector<Exchange>& exchanges);

// Whether `password` verifies against the stored hash of `login`.
bool StoredHashVerifies(const TestPg& pg, std::string_view dbname, std::string_view login,
                        std::string_view password);

// The logins in the users table, in id order.
std::vector<std::string> StoredLogins(const TestPg& pg, std::string_view dbname);

}  // namespace tracker::testing
