/*
 * Turns a keyword/value string into a list of servers and settings without opening a connection.
 * libpq splits the string and rejects unknown keywords; the code here then looks a setting up in
 * the string first and in the environment second, and pairs the comma-separated hosts, addresses
 * and ports by position. Failures pass through one lambda that quotes the input with the password
 * masked. Masking scans the raw text on its own, since it must also work on strings that libpq
 * refused and returned no options for.
 */
#include "internal/database/conn_config.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>

namespace tracker::database {
namespace {

// The cast matters: std::isspace is undefined for a negative char, which bytes above 127 can be.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The end of the value that starts at `i`, by libpq's rules: a single-quoted
// text, or everything up to the next blank; a backslash escapes the next byte.
size_t ValueEnd(std::string_view s, size_t i) {
  const bool quoted = i < s.size() && s[i] == '\'';
  if (quoted) ++i;
  while (i < s.size()) {
    if (s[i] == '\\') {
      // Can step past the end when the backslash is the last byte; the loop then stops and the
      // size is returned, so callers get a usable index.
      i += 2;
    } else if (quoted && s[i] == '\'') {
      return i + 1;
    } else if (!quoted && IsBlank(s[i])) {
      return i;
    } else {
      ++i;
    }
  }
  // Reached by an unquoted last value, an empty one, or a quote that is never closed; the value
  // then runs to the end of the text.
  return s.size();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size check must come first, because std::equal reads as many bytes from b as a holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A decimal number of digits only; the error is the reason alone.
Result<uint64_t> ParseDecimal(std::string_view digits, uint64_t max) {
  if (digits.empty()) return Fail("invalid syntax");
  uint64_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Fail("invalid syntax");
    // Once the limit is passed the value stops growing, so it cannot overflow, but the scan goes
    // on: with a limit of 65535, "70000x" is reported as invalid syntax and not as out of range.
    if (!too_large) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      too_large = value > max;
    }
  }
  if (too_large) return Fail("value out of range");
  return value;
}

// Puts the quoted input before the bare reason, as in: parsing "abc": invalid syntax.
Error ParsingError(std::string_view text, const Error& reason) {
  return Error{fmt::format("parsing {}: {}", Quoted(text), reason.message)};
}

Result<uint16_t> ParsePort(std::string_view text) {
  if (text.empty()) return 5432;  // an empty element means the default port
  Result<uint64_t> port = ParseDecimal(text, 65535);
  if (!port) return std::unexpected(ParsingError(text, port.error()));
  if (*port == 0) return Fail("outside range");
  return static_cast<uint16_t>(*port);
}

// No value: no limit (zero or negative, as libpq reads it).
Result<std::optional<std::chrono::seconds>> ParseConnectTimeout(std::string_view text) {
  // The sign is stripped only for the digit check, so "-5" means no limit, while a lone "-" leaves
  // no digits and fails as invalid syntax.
  const bool negative = text.starts_with('-');
  Result<uint64_t> seconds = ParseDecimal(negative ? text.substr(1) : text, INT32_MAX);
  if (!seconds) return std::unexpected(ParsingError(text, seconds.error()));
  if (negative || *seconds == 0) return std::optional<std::chrono::seconds>();
  return std::optional(std::chrono::seconds(*seconds));
}

// Empty items are kept, so positions still line up: "a,,b" gives three items and an empty text
// gives one empty item. At the last item the length is huge, and substr cuts it to what is left.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

// libpq's parse message without its line end and its fixed tail.
std::string ParseCause(const char* message) {
  // libpq leaves the message null when it could not allocate one.
  std::string cause = message ? message : "out of memory";
  while (!cause.empty() && IsBlank(cause.back())) cause.pop_back();
  constexpr std::string_view kTail = " in connection info string";
  if (cause.ends_with(kTail)) cause.resize(cause.size() - kTail.size());
  return cause;
}

// Yields an empty name when the effective user id has no passwd entry.
std::string OsUserName() {
  const passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "";
}

}  // namespace

std::string MaskPassword(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    while (i < s.size() && IsBlank(s[i])) ++i;
    const size_t key_begin = i;
    while (i < s.size() && s[i] != '=' && !IsBlank(s[i])) ++i;
    const std::string_view key = s.substr(key_begin, i - key_begin);
    while (i < s.size() && IsBlank(s[i])) ++i;
    // Also taken for trailing blanks after the last pair, which are copied as they stand.
    if (i == s.size() || s[i] != '=') {
      out.append(s.substr(start));  // not a keyword and value: nothing to mask
      break;
    }
    ++i;
    while (i < s.size() && IsBlank(s[i])) ++i;
    const size_t value_begin = i;
    i = ValueEnd(s, i);
    // Copies the blanks, keyword and equals sign unchanged, so the masked text keeps the layout of
    // the input.
    out.append(s.substr(start, value_begin - start));
    // Any spelling is masked: a mistyped keyword still holds the secret.
    if (EqualsIgnoringCase(key, "password")) {
      out += "xxxxx";
    } else {
      out.append(s.substr(value_begin, i - value_begin));
    }
  }
  return out;
}

Result<ConnConfig> ParseConnString(std::string_view connection_string) {
  // An owned copy gives PQconninfoParse the terminating null that a string_view need not have, and
  // the lambda below refers to it.
  const std::string text(connection_string);
  auto fail = [&text](std::string_view what, std::string_view cause) {
    return Fail(fmt::format("cannot parse `{}`: {} ({})", MaskPassword(text), what, cause));
  };
  if (text.starts_with("postgresql://") || text.starts_with("postgres://")) {
    return fail("failed to parse as keyword/value", "a URI is not a keyword/value string");
  }

  char* message = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
      PQconninfoParse(text.c_str(), &message), PQconninfoFree);
  if (!parsed) {
    const std::string cause = ParseCause(message);
    // The cause is already copied into a std::string, so the buffer libpq allocated can be
    // released here.
    PQfreemem(message);
    return fail("failed to parse as keyword/value", cause);
  }

  ConnConfig config;
  std::map<std::string, std::string, std::less<>> given;
  // libpq returns its whole option table, ended by a null keyword, with a null value for what the
  // string did not set.
  for (const PQconninfoOption* option = parsed.get(); option->keyword; ++option) {
    if (!option->val || !*option->val) continue;  // libpq reads an empty value as unset
    given.emplace(option->keyword, option->val);
    const std::string_view keyword = option->keyword;
    if (keyword != "host" && keyword != "hostaddr" && keyword != "port") {
      config.options.emplace_back(option->keyword, option->val);
    }
  }
  auto setting = [&given](std::string_view keyword, const char* variable) -> std::string {
    if (auto it = given.find(keyword); it != given.end()) return it->second;
    const char* value = std::getenv(variable);
    return value ? value : "";
  };

  const std::string host_text = setting("host", "PGHOST");
  const std::string hostaddr_text = setting("hostaddr", "PGHOSTADDR");
  const std::vector<std::string> hosts = SplitList(host_text);
  const std::vector<std::string> addresses = SplitList(hostaddr_text);
  // Counts are compared only when both lists are given, since an absent one still splits into one
  // empty item.
  if (!host_text.empty() && !hostaddr_text.empty() && hosts.size() != addresses.size()) {
    return fail("invalid hostaddr", fmt::format("could not match {} host names to {} addresses",
                                                hosts.size(), addresses.size()));
  }
  // With neither list given this is 1, from the single empty host, which becomes the default
  // socket directory below.
  const size_t count = hostaddr_text.empty() ? hosts.size() : addresses.size();

  const std::vector<std::string> ports = SplitList(setting("port", "PGPORT"));
  // One port serves all targets, and an unset port counts as one empty item, which ParsePort reads
  // as 5432. Otherwise the counts must match: 2 ports for 3 hosts is an error.
  if (ports.size() != 1 && ports.size() != count) {
    return fail("invalid port",
                fmt::format("could not match {} port numbers to {} hosts", ports.size(), count));
  }
  for (size_t i = 0; i < count; ++i) {
    Result<uint16_t> port = ParsePort(ports[ports.size() == 1 ? 0 : i]);
    if (!port) return fail("invalid port", port.error().message);
    ConnTarget target;
    target.host = host_text.empty() ? "" : hosts[i];
    target.hostaddr = hostaddr_text.empty() ? "" : addresses[i];
    // Applies per item, so in "a,,b" the second target uses the socket directory.
    if (target.host.empty() && target.hostaddr.empty()) target.host = kDefaultSocketDir;
    target.port = *port;
    config.targets.push_back(std::move(target));
  }

  if (const std::string timeout = setting("connect_timeout", "PGCONNECT_TIMEOUT");
      !timeout.empty()) {
    auto parsed_timeout = ParseConnectTimeout(timeout);
    if (!parsed_timeout) return fail("invalid connect_timeout", parsed_timeout.error().message);
    // May store an empty optional for "0", replacing the two-minute default; with no setting at
    // all, that default stays.
    config.connect_timeout = *parsed_timeout;
  }

  config.user = setting("user", "PGUSER");
  if (config.user.empty()) config.user = OsUserName();
  config.database = setting("dbname", "PGDATABASE");
  // Must follow the user lookup, because the database name falls back to the user already
  // resolved, including one taken from the system.
  if (config.database.empty()) config.database = config.user;
  return config;
}

}  // namespace tracker::database
