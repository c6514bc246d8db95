#include "cmd/main/startup.h"

#include <fmt/format.h>

namespace tracker::startup {

std::string Echo(const config::Config& config) {
  const config::Database& database = config.Database;
  return fmt::format("&{{{} {{{} {}}} {{{} {} {} {}}}}}", config.AppName, config.Server.Port,
                     config.Server.Host, database.Host, database.Port, database.User,
                     database.Name);
}

std::string ConnectionString(const config::Database& database) {
  return fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable",
                     QuoteValue(database.Host), QuoteValue(database.Port),
                     QuoteValue(database.User), QuoteValue(database.Password),
                     QuoteValue(database.Name));
}

std::string QuoteValue(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace tracker::startup
