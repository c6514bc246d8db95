/*
 * Renders name, server and database settings as one braced line; the password is not among the
 * formatted values.
 */
#include "cmd/main/startup.h"

#include <fmt/format.h>

namespace tracker::startup {

std::string Echo(const config::Config& config) {
  const config::Database& database = config.Database;
  // Doubled braces print as one brace, and each single pair takes the next value.
  return fmt::format("&{{{} {{{} {}}} {{{} {} {} {}}}}}", config.AppName, config.Server.Port,
                     config.Server.Host, database.Host, database.Port, database.User,
                     database.Name);
}

}  // namespace tracker::startup
