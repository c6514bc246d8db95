#include "internal/config/connection_string.h"

#include <fmt/format.h>

namespace tracker::config {

std::string ConnectionString(const Database& database) {
  std::string text =
      fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable",
                  QuoteValue(database.Host), QuoteValue(database.Port), QuoteValue(database.User),
                  QuoteValue(database.Password), QuoteValue(database.Name));
  // Of several servers only the one that accepts writes will do: after a
  // failover that is the promoted standby.
  if (database.Host.find(',') != std::string::npos) text += " target_session_attrs=read-write";
  return text;
}

std::string QuoteValue(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace tracker::config
