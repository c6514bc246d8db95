/*
 * Turns the loaded configuration into two texts: a line to show, and the string the database
 * client connects with. Both list fields in a fixed order, but only the second passes its
 * configured values through QuoteValue.
 */
#include "cmd/main/startup.h"

#include <fmt/format.h>

namespace tracker::startup {

std::string Echo(const config::Config& config) {
  const config::Database& database = config.Database;
  // Doubled braces print as one brace, which gives the outer "&{...}" and its two inner groups.
  return fmt::format("&{{{} {{{} {}}} {{{} {} {} {}}}}}", config.AppName, config.Server.Port,
                     config.Server.Host, database.Host, database.Port, database.User,
                     database.Name);
}

std::string ConnectionString(const config::Database& database) {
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
    // The value it's becomes 'it\'s'; without the backslash the inner quote would end the value
    // early.
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace tracker::startup
