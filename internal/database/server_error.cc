/*
 * Turns errors reported by the server into one text form, "SEVERITY: message (SQLSTATE code)". The
 * parts come either from the fields of a result or, where there is only a connection's message,
 * from parsing that message line by line. Both paths end in the same formatter, and both give
 * nothing when a part cannot be found.
 */
#include "internal/database/server_error.h"

#include <fmt/format.h>

#include <cctype>

namespace tracker::database {
namespace {

Error Format(std::string_view severity, std::string_view message, std::string_view code) {
  return Error{fmt::format("{}: {} (SQLSTATE {})", severity, message, code)};
}

bool IsSqlState(std::string_view code) {
  if (code.size() != 5) return false;
  for (char c : code) {
    if (!std::isdigit(static_cast<unsigned char>(c)) &&
        !std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// One line "SEVERITY:  CODE: message", possibly after libpq's "... failed: ".
std::optional<Error> ParseLine(std::string_view line) {
  // The prefix has to go first, or it would end up in the severity: "... failed: FATAL:  28P01:
  // text" becomes "FATAL:  28P01: text".
  if (size_t failed = line.find("failed: "); failed != std::string_view::npos) {
    line.remove_prefix(failed + 8);
  }
  const size_t severity_end = line.find(":  ");
  if (severity_end == 0 || severity_end == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(severity_end + 3);
  // Seven is the five characters of the code plus ": ". The size test comes first because substr
  // throws when it starts past the end.
  if (rest.size() < 7 || !IsSqlState(rest.substr(0, 5)) || rest.substr(5, 2) != ": ") {
    return std::nullopt;
  }
  return Format(line.substr(0, severity_end), rest.substr(7), rest.substr(0, 5));
}

}  // namespace

std::optional<Error> ServerError(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (!severity || !message || !code) return std::nullopt;
  return Format(severity, message, code);
}

// The first line that parses wins; lines of other text are skipped.
std::optional<Error> ServerErrorInMessage(std::string_view message) {
  while (!message.empty()) {
    const size_t end = message.find('\n');
    if (auto error = ParseLine(message.substr(0, end))) return error;
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace tracker::database
