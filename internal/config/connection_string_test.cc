/*
 * Checks the connection string against its exact text, and then by letting libpq parse it back, so
 * the quoting is judged by the library that defines the format. Parsing opens no connection, so no
 * database server is needed.
 */
#include "internal/config/connection_string.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <string>

namespace tracker::config {
namespace {

// What libpq itself reads from the string, keyword by keyword.
std::map<std::string, std::string> ParsedByLibpq(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  std::map<std::string, std::string> settings;
  if (options == nullptr) {
    // libpq can leave the error null when memory runs out. The message goes into the map under
    // "error", where the test looks for it.
    settings["error"] = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    return settings;
  }
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // Options that the string does not set have a null value and are skipped.
    if (option->val != nullptr) settings[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  return settings;
}

TEST(ConnectionString, PlainValuesInTheirOrder) {
  EXPECT_EQ(ConnectionString({"db", "5432", "tracker", "secret", "tracker"}),
            "host='db' port='5432' user='tracker' password='secret' dbname='tracker' "
            "sslmode=disable");
}

TEST(ConnectionString, EveryValueReachesLibpqAsWritten) {
  // The values exercise the escapes: the password \' must be written as \\\' to come back
  // unchanged.
  const Database cases[] = {
      {"127.0.0.1", "5432", "tracker", "", "tracker"},
      {"", "", "", "", ""},
      {"db", "5432", "o'brien", R"(a b'c\d "e" =f)", "my base"},
      {"db", "5432", "u", R"(\')", "n"},
  };
  for (const Database& database : cases) {
    auto parsed = ParsedByLibpq(ConnectionString(database));
    EXPECT_EQ(parsed.count("error"), 0u) << parsed["error"];
    EXPECT_EQ(parsed["host"], database.Host);
    EXPECT_EQ(parsed["port"], database.Port);
    EXPECT_EQ(parsed["user"], database.User);
    EXPECT_EQ(parsed["password"], database.Password);
    EXPECT_EQ(parsed["dbname"], database.Name);
    EXPECT_EQ(parsed["sslmode"], "disable");
  }
}

}  // namespace
}  // namespace tracker::config
