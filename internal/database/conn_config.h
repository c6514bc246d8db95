#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/error/error.h"

namespace tracker::database {

// Where libpq looks when neither the string nor PGHOST names a host.
inline constexpr std::string_view kDefaultSocketDir = "/var/run/postgresql";

// One server to try: a socket directory (a leading '/') or a host name or IP
// literal, the numeric address when the string gives one, and the port.
struct ConnTarget {
  std::string host;
  std::string hostaddr;
  uint16_t port = 5432;
};

// What connecting needs from a connection string.
struct ConnConfig {
  // Every keyword the string sets except host, hostaddr and port, which each
  // attempt sets from its target. libpq fills the rest from PG* variables.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<ConnTarget> targets;
  // The effective user and database, for error texts.
  std::string user;
  std::string database;
  // No value: no limit.
  std::optional<std::chrono::seconds> connect_timeout = std::chrono::minutes(2);
};

// Parses a keyword/value connection string without connecting. Host, hostaddr,
// port and connect_timeout that the string leaves out come from PGHOST,
// PGHOSTADDR, PGPORT and PGCONNECT_TIMEOUT. Errors read "cannot parse `...`: ..."
// with the password masked.
Result<ConnConfig> ParseConnString(std::string_view connection_string);

// The string with the password's value shown as xxxxx (also in a broken string).
std::string MaskPassword(std::string_view connection_string);

}  // namespace tracker::database
