#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/error/error.h"

namespace tracker::config {

// The server section. Port and Host are echoed only; Listen ("host:port") and
// ReusePort ("true" or "false") are what the listener binds with, checked by Load.
struct Server {
  std::string Port;
  std::string Host;
  std::string Listen;
  std::string ReusePort;
  // The reverse proxies whose X-Forwarded-For names the client: addresses or
  // CIDR ranges, checked by Load. None by default: the header is then ignored.
  std::vector<std::string> TrustedProxies;

  bool operator==(const Server&) const = default;
};

// The database section: the five values of the connection string, from the file only,
// and how soon a database that stopped answering counts as gone.
struct Database {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;
  std::string Name;
  // Seconds of silence from a peer (a cut cable, a machine that lost power)
  // after which its connection fails, rather than when TCP gives up minutes later.
  int DeadAfter = 10;

  bool operator==(const Database&) const = default;
};

// The sign-in section. Unlike the others it is parsed: a boolean and a number
// of days, with their defaults here.
struct Auth {
  bool Required = false;  // every /api/ route but the login needs a session
  int SessionDays = 30;   // a session ends this many days after its last use

  bool operator==(const Auth&) const = default;
};

// The write limit per session (per client address with sign-in off): a token
// bucket refilled at WritesPerSecond, holding at most WriteBurst. Off while
// WritesPerSecond is 0.
struct Limits {
  int WritesPerSecond = 0;
  int WriteBurst = 100;

  bool operator==(const Limits&) const = default;
};

// The first three sections hold text as written in the file, but for the
// database's DeadAfter and the server's list of trusted proxies.
struct Config {
  std::string AppName;
  config::Server Server;
  config::Database Database;
  config::Auth Auth;
  config::Limits Limits;

  bool operator==(const Config&) const = default;
};

// The value of an environment variable, nullopt when it is absent. Presence
// matters: a variable set to the empty text still replaces the file's value.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The environment of this process.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// Reads the YAML file at `path`, lets APP_NAME, PORT, HOST, LISTEN, REUSE_PORT
// and AUTH_REQUIRED replace their fields, fills in the defaults of the first
// five, and checks the listener's two. The error text is the one the process
// shows after "panic: ".
Result<Config> Load(const std::string& path, const Environment& environment);

// Load with the process's environment; on failure writes "panic: " and the
// error, a blank line and a stack trace to standard error and exits with 2.
Config MustLoad(const std::string& path);

}  // namespace tracker::config
