/*
 * Starts and stops PgBouncer through a script run by bash, handing it a temporary directory; pg_
 * copies the server's settings and replaces only the port.
 */
#include "tests/support/pgbouncer.h"

#include <stdexcept>

namespace tracker::testing {
namespace {

void Script(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/bin/bash", RepoRoot() + "/scripts/pgbouncer.sh"});
  Process script(Process::Options{.argv = std::move(arguments)});
  const ExitStatus status = script.Wait(std::chrono::seconds(60));
  if (status.code != 0) throw std::runtime_error("pgbouncer.sh failed: " + status.out + status.err);
}

}  // namespace

PgBouncer::PgBouncer(const TestPg& server) : pg_(server) {
  pg_.port = UnusedPort();
  Script({"start", dir_.path(), std::to_string(pg_.port), std::to_string(server.port), server.user,
          server.cluster_dir + "/password"});
}

PgBouncer::~PgBouncer() {
  // An exception leaving a destructor would end the test program.
  try {
    Script({"stop", dir_.path()});
  } catch (const std::exception&) {
    // Its directory goes anyway.
  }
}

}  // namespace tracker::testing
