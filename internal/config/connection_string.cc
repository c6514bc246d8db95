/*
 * Builds the database client's connection string, one quoted setting per field, with the fixed
 * sslmode last.
 */
#include "internal/config/connection_string.h"

#include <string_view>

namespace tracker::config {
namespace {

void AppendSetting(std::string& out, std::string_view keyword, std::string_view value) {
  out.append(keyword).append("='");
  for (char c : value) {
    // Turns o'brien into o\'brien; a bare quote would end the value early.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  // The blank separates this setting from the next.
  out.append("' ");
}

}  // namespace

std::string ConnectionString(const Database& database) {
  std::string out;
  AppendSetting(out, "host", database.Host);
  AppendSetting(out, "port", database.Port);
  AppendSetting(out, "user", database.User);
  AppendSetting(out, "password", database.Password);
  AppendSetting(out, "dbname", database.Name);
  out.append("sslmode=disable");
  return out;
}

}  // namespace tracker::config
