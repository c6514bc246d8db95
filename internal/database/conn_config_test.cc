/*
 * Checks parsing and masking on plain strings, with no server involved. The fixture clears the PG*
 * variables before each test, so that results depend on the string and on what the test itself
 * sets, and puts them back afterwards. One table compares complete error texts, which pins down
 * the masking and the wording together; the other tests cover the mask alone, the order of string,
 * environment and defaults, and the values used when nothing is given.
 */
#include "internal/database/conn_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace tracker::database {
namespace {

// Unsets the PG* variables the parser reads, and restores them afterwards.
class ConnConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // The value is copied into a string before unsetenv, after which the pointer from getenv may
      // no longer be valid.
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Clearing first removes variables that a test set but that did not exist before; restoring
    // the saved ones alone would leak them into later tests.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  static constexpr const char* kVariables[] = {"PGHOST", "PGHOSTADDR", "PGPORT",
                                               "PGUSER", "PGDATABASE", "PGCONNECT_TIMEOUT"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Gives "ok" on success, so a valid string can sit in the same table as the failing ones.
std::string ErrorOf(std::string_view connection_string) {
  Result<ConnConfig> config = ParseConnString(connection_string);
  return config ? "ok" : config.error().message;
}

// Port 70000 passes the digit check and exceeds 65535, whereas -1 already fails at the minus sign,
// hence the different reasons. The strings that libpq rejects show that masking does not depend on
// a successful parse.
TEST_F(ConnConfigTest, ReportsBadPortsAndBrokenStringsWithThePasswordMasked) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"host='db' port='abc' user='u' password='s3cr\\'et' dbname='n' sslmode='disable'",
       "cannot parse `host='db' port='abc' user='u' password=xxxxx dbname='n' "
       "sslmode='disable'`: invalid port (parsing \"abc\": invalid syntax)"},
      {"host=db port=0 password=secret",
       "cannot parse `host=db port=0 password=xxxxx`: invalid port (outside range)"},
      {"host=db port=70000 password=secret",
       "cannot parse `host=db port=70000 password=xxxxx`: invalid port (parsing \"70000\": value "
       "out of range)"},
      {"host=db port=-1",
       "cannot parse `host=db port=-1`: invalid port (parsing \"-1\": invalid "
       "syntax)"},
      {"host=a,b,c port=1,2",
       "cannot parse `host=a,b,c port=1,2`: invalid port (could not match 2 port numbers to 3 "
       "hosts)"},
      {"password=secret host",
       "cannot parse `password=xxxxx host`: failed to parse as keyword/value (missing \"=\" after "
       "\"host\")"},
      {"host=db password='unterminated",
       "cannot parse `host=db password=xxxxx`: failed to parse as keyword/value (unterminated "
       "quoted string)"},
      {"password=secret colour=blue",
       "cannot parse `password=xxxxx colour=blue`: failed to parse as keyword/value (invalid "
       "connection option \"colour\")"},
      {"postgresql://u:secret@db/n",
       "cannot parse `postgresql://u:secret@db/n`: failed to parse as keyword/value (a URI is not "
       "a keyword/value string)"},
      {"host=db connect_timeout=soon",
       "cannot parse `host=db connect_timeout=soon`: invalid connect_timeout (parsing \"soon\": "
       "invalid syntax)"},
      {"host=db port=5432 password=secret", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.input), c.want) << c.input;
}

// An escaped quote must not end a quoted value, nor an escaped blank an unquoted one, or the rest
// of the password would show. An empty value is masked too, and a keyword that merely begins with
// "password" is left alone.
TEST_F(ConnConfigTest, MasksEveryFormOfThePasswordValue) {
  EXPECT_EQ(MaskPassword("user=u password = 'a b\\' c' dbname=d"),
            "user=u password = xxxxx dbname=d");
  EXPECT_EQ(MaskPassword("password=a\\ b dbname=d"), "password=xxxxx dbname=d");
  EXPECT_EQ(MaskPassword("password="), "password=xxxxx");
  EXPECT_EQ(MaskPassword("PassWord=typo"), "PassWord=xxxxx");
  EXPECT_EQ(MaskPassword("passwordx=keep"), "passwordx=keep");
}

TEST_F(ConnConfigTest, EnvironmentFillsWhatTheStringLeavesOut) {
  setenv("PGPORT", "6543", 1);
  setenv("PGUSER", "env_user", 1);
  setenv("PGCONNECT_TIMEOUT", "7", 1);
  Result<ConnConfig> config = ParseConnString("host=db,10.0.0.2 dbname=n");
  ASSERT_TRUE(config) << config.error().message;
  // Stops the test here on a wrong count, since indexing the vector below would otherwise read out
  // of bounds.
  ASSERT_EQ(config->targets.size(), 2u);
  EXPECT_EQ(config->targets[0].host, "db");
  EXPECT_EQ(config->targets[1].host, "10.0.0.2");
  // The single port from PGPORT applies to the second host as well.
  EXPECT_EQ(config->targets[1].port, 6543);
  EXPECT_EQ(config->user, "env_user");
  EXPECT_EQ(config->database, "n");
  EXPECT_EQ(config->connect_timeout, std::chrono::seconds(7));

  // The string wins over the environment.
  config = ParseConnString("host=db port=5433 user=u connect_timeout=0");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->targets[0].port, 5433);
  EXPECT_EQ(config->user, "u");
  EXPECT_EQ(config->database, "u");  // the database defaults to the user
  // An explicit 0 means no limit and must not fall back to PGCONNECT_TIMEOUT, still set to 7, or
  // to the default.
  EXPECT_EQ(config->connect_timeout, std::nullopt);

  // A bad value from the environment fails like one in the string, although the quoted string then
  // contains no port.
  setenv("PGPORT", "abc", 1);
  EXPECT_EQ(
      ErrorOf("host=db password=secret"),
      "cannot parse `host=db password=xxxxx`: invalid port (parsing \"abc\": invalid syntax)");
}

// With neither host nor PGHOST there must still be one target, built from the defaults.
TEST_F(ConnConfigTest, DefaultsToTheSocketDirectoryAndTwoMinutes) {
  Result<ConnConfig> config = ParseConnString("dbname=n");
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->targets.size(), 1u);
  EXPECT_EQ(config->targets[0].host, kDefaultSocketDir);
  EXPECT_EQ(config->targets[0].port, 5432);
  EXPECT_EQ(config->connect_timeout, std::chrono::minutes(2));
  // The default directory belongs to the target alone and must not turn up among the options.
  for (const auto& [keyword, value] : config->options) EXPECT_NE(keyword, "host");
}

}  // namespace
}  // namespace tracker::database
