/*
 * Writes small YAML files into a temporary directory and checks what Load makes of them, with the
 * variables supplied by a map instead of the process. One table pairs a file and variables with
 * the whole expected record, a second pairs a refused file with its exact error text, and single
 * tests cover failures that hang on a path, a file mode or a variable. The MustLoad tests run in
 * child processes, because a failed load ends the process.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tracker::config {
namespace {

using Variables = std::map<std::string, std::string>;

// The returned function owns the map, so it stays usable after the caller's argument is gone, and
// the variables of the machine running the tests cannot change a result.
Environment FakeEnvironment(Variables variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    // Absent and empty must stay apart: a missing name lets the file's value or the default
    // through, while a name mapped to "" replaces both.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Each lookup gives nullopt, so the record comes from the file and the defaults alone.
const Variables kNoVariables;

// A server section whose listener settings took their defaults.
Server EchoedOnly(std::string port, std::string host) {
  // TrustedProxies is left out and stays empty, which is also what Load leaves when the file names
  // none.
  return {.Port = std::move(port),
          .Host = std::move(host),
          .Listen = "0.0.0.0:3000",
          .ReusePort = "false"};
}

// Auth and Limits keep the initial values of their members: Required false, SessionDays 30,
// WritesPerSecond 0 and WriteBurst 100. A change of those defaults in the header therefore moves
// the expected record along with the loaded one.
Config WithDefaults(Database database) {
  return Config{.AppName = "test",
                .Server = EchoedOnly("3000", "localhost"),
                .Database = std::move(database)};
}

// Has to match kDatabaseYaml field by field. The port is the text "5432" although the file writes
// a bare number, and DeadAfter stays at its initial 10.
const Database kDatabase = {
    .Host = "db", .Port = "5432", .User = "tracker", .Password = "secret", .Name = "tracker"};

// Starts at the first column and ends with a newline, so that a case can put other sections before
// it or a document marker after it.
const char kDatabaseYaml[] =
    "database:\n"
    "  host: db\n"
    "  port: 5432\n"
    "  user: tracker\n"
    "  password: secret\n"
    "  name: tracker\n";

// One successful load: the file's text and the variables go in, and the complete record must come
// out.
struct LoadCase {
  // Also becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits or underscores.
  std::string name;
  std::string yaml;
  Variables variables;
  // Compared whole, so a case also has to spell out the defaults that Load fills in.
  Config expected;
};

// GoogleTest finds this by its name and prints the case's name for the parameter, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, FillsTheRecord) {
  const LoadCase& c = GetParam();
  tracker::testing::TempDir dir;
  // The file name needs a YAML extension, or Load refuses the file before decoding it.
  dir.WriteFile("config.yaml", c.yaml);
  Result<Config> config = Load(dir.path() + "/config.yaml", FakeEnvironment(c.variables));
  // Stops the test on a failed load, since the next line dereferences the result, and shows the
  // reason Load gave.
  ASSERT_TRUE(config) << config.error().message;
  // The defaulted comparison covers all sections, so a key that ends up in an unrelated field
  // fails the case too.
  EXPECT_EQ(*config, c.expected);
}

// The cases settle who wins between variable, file and default, and how YAML values become text.
// With APP_NAME set to "", the file's "board" is replaced and "test" is not filled in, whereas an
// empty app_name in the file does take the default. Scalars keep their spelling: 0x1F stays "0x1F"
// and 1.50 keeps its zero. REUSE_PORT as "FALSE" passes the listener check and is stored as
// written. A bare "---" counts as an empty document and loads, and text after the first document
// is ignored even when it is broken YAML.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(
        LoadCase{"OnlyDatabaseTakesDefaults", kDatabaseYaml, kNoVariables, WithDefaults(kDatabase)},
        LoadCase{
            "FileValuesStay",
            std::string("app_name: board\nserver:\n  port: 8000\n  host: example\n") +
                kDatabaseYaml,
            kNoVariables,
            {.AppName = "board", .Server = EchoedOnly("8000", "example"), .Database = kDatabase}},
        LoadCase{"EmptyAppNameTakesDefault", std::string("app_name: \"\"\n") + kDatabaseYaml,
                 kNoVariables, WithDefaults(kDatabase)},
        LoadCase{"PresentEmptyVariableWins",
                 std::string("app_name: board\n") + kDatabaseYaml,
                 {{"APP_NAME", ""}},
                 {.AppName = "", .Server = EchoedOnly("3000", "localhost"), .Database = kDatabase}},
        LoadCase{
            "VariablesReplaceFileValues",
            std::string("server:\n  port: 8000\n  host: example\n") + kDatabaseYaml,
            {{"APP_NAME", "env"}, {"PORT", "8080"}, {"HOST", "0.0.0.0"}},
            {.AppName = "env", .Server = EchoedOnly("8080", "0.0.0.0"), .Database = kDatabase}},
        LoadCase{"NoVariableReachesTheDatabase",
                 kDatabaseYaml,
                 {{"DB_HOST", "x"}, {"HOST_DB", "x"}, {"USER", "x"}, {"NAME", "x"}},
                 WithDefaults(kDatabase)},
        LoadCase{"ScalarsAsWritten",
                 "app_name: true\n"
                 "database:\n"
                 "  host: 'quoted'\n"
                 "  port: 0x1F\n"
                 "  user: \"a # b\"\n"
                 "  password: 1.50\n"
                 "  name: |\n"
                 "    two\n"
                 "    lines\n",
                 kNoVariables,
                 {.AppName = "true",
                  .Server = EchoedOnly("3000", "localhost"),
                  .Database = {.Host = "quoted",
                               .Port = "0x1F",
                               .User = "a # b",
                               .Password = "1.50",
                               .Name = "two\nlines\n"}}},
        LoadCase{"NullsLeaveFieldsEmpty",
                 "app_name: ~\nserver:\ndatabase:\n  host: null\n  port:\n  user: ''\n",
                 kNoVariables, WithDefaults({})},
        LoadCase{"UnknownKeysIgnored",
                 "extra: [1, 2]\n"
                 "Database:\n  host: nope\n"
                 "server:\n  bind: {a: b}\n  port: 1\n"
                 "database:\n  host: db\n  dbname: nope\n",
                 kNoVariables,
                 {.AppName = "test",
                  .Server = EchoedOnly("1", "localhost"),
                  .Database = {.Host = "db"}}},
        LoadCase{"OnlyTheFirstDocument",
                 std::string(kDatabaseYaml) + "---\napp_name: second\n: : [\n", kNoVariables,
                 WithDefaults(kDatabase)},
        LoadCase{
            "ListenerSettingsFromTheFile",
            std::string("server:\n  listen: \"[::1]:8000\"\n  reuse_port: true\n") + kDatabaseYaml,
            kNoVariables,
            {.AppName = "test",
             .Server =
                 {.Port = "3000", .Host = "localhost", .Listen = "[::1]:8000", .ReusePort = "true"},
             .Database = kDatabase}},
        LoadCase{
            "ListenerVariablesReplaceTheFile",
            std::string("server:\n  listen: 127.0.0.1:8000\n  reuse_port: true\n") + kDatabaseYaml,
            {{"LISTEN", "127.0.0.2:9000"}, {"REUSE_PORT", "FALSE"}},
            {.AppName = "test",
             .Server = {.Port = "3000",
                        .Host = "localhost",
                        .Listen = "127.0.0.2:9000",
                        .ReusePort = "FALSE"},
             .Database = kDatabase}},
        LoadCase{"NullDocumentIsEmpty", "---\n", kNoVariables, WithDefaults({})},
        LoadCase{"AliasesResolved", "database:\n  host: &h db\n  name: *h\n", kNoVariables,
                 WithDefaults({.Host = "db", .Name = "db"})},
        LoadCase{"AuthFromTheFile",
                 std::string("auth:\n  required: true\n  session_days: 7\n") + kDatabaseYaml,
                 kNoVariables,
                 {.AppName = "test",
                  .Server = EchoedOnly("3000", "localhost"),
                  .Database = kDatabase,
                  .Auth = {.Required = true, .SessionDays = 7}}},
        LoadCase{"AuthRequiredVariableWins",
                 std::string("auth:\n  required: True\n") + kDatabaseYaml,
                 {{"AUTH_REQUIRED", "false"}},
                 WithDefaults(kDatabase)},
        LoadCase{"AuthRequiredVariableAlone",
                 std::string("auth:\n  session_days: 3650\n") + kDatabaseYaml,
                 {{"AUTH_REQUIRED", "true"}},
                 {.AppName = "test",
                  .Server = EchoedOnly("3000", "localhost"),
                  .Database = kDatabase,
                  .Auth = {.Required = true, .SessionDays = 3650}}},
        LoadCase{"EmptyAuthTakesDefaults", std::string("auth:\n  required:\n") + kDatabaseYaml,
                 kNoVariables, WithDefaults(kDatabase)},
        LoadCase{"DeadAfterFromTheFile", "database:\n  host: db\n  dead_after: 30\n", kNoVariables,
                 WithDefaults({.Host = "db", .DeadAfter = 30})},
        LoadCase{
            "WriteLimitFromTheFile",
            std::string("limits:\n  writes_per_second: 20\n  write_burst: 100\n") + kDatabaseYaml,
            kNoVariables,
            {.AppName = "test",
             .Server = EchoedOnly("3000", "localhost"),
             .Database = kDatabase,
             .Limits = {.WritesPerSecond = 20, .WriteBurst = 100}}},
        LoadCase{"TrustedProxiesAsAListOrOne",
                 "server:\n  trusted_proxies: [127.0.0.1, \"10.0.0.0/8\", \"::1\", "
                 "\"fd00::/8\"]\n---\n",
                 kNoVariables,
                 {.AppName = "test",
                  .Server = {.Port = "3000",
                             .Host = "localhost",
                             .Listen = "0.0.0.0:3000",
                             .ReusePort = "false",
                             .TrustedProxies = {"127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"}}}},
        LoadCase{"OneTrustedProxy",
                 "server:\n  trusted_proxies: 192.0.2.1\n",
                 kNoVariables,
                 {.AppName = "test",
                  .Server = {.Port = "3000",
                             .Host = "localhost",
                             .Listen = "0.0.0.0:3000",
                             .ReusePort = "false",
                             .TrustedProxies = {"192.0.2.1"}}}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// One file that opens and reads well but must be refused, with the exact reason.
struct FailureCase {
  std::string name;
  std::string yaml;
  std::string expected;  // after "config file parsing error: "
};

// As for LoadCase, a failure then shows the case by name, not as bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LoadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadFailureTest, NamesTheProblem) {
  const FailureCase& c = GetParam();
  tracker::testing::TempDir dir;
  dir.WriteFile("config.yaml", c.yaml);
  // PORT is set throughout to show that a present variable neither rescues a bad file nor changes
  // its error.
  Result<Config> config = Load(dir.path() + "/config.yaml", FakeEnvironment({{"PORT", "1"}}));
  // Stops if the load succeeds, because error() may be called only on a result without a value.
  ASSERT_FALSE(config);
  // The whole text is compared, line numbers and their order included, since it is what the
  // process prints when it cannot start.
  EXPECT_EQ(config.error().message, "config file parsing error: " + c.expected);
}

// Decoding gathers its problems and lists them by line, as WrongShapes shows with four at once,
// while the listener and proxy checks run later and give a single reason without "yaml:". Long
// values are cut to seven characters, so "a-long-database" appears as "a-long-...". An empty file
// is "EOF", unlike the bare "---" that loads. A number outside its range gets a range message, but
// -1 for writes_per_second is reported as not fitting an int. A session_days of 0 below the
// unknown key x is not reported, as ranges hold only for known sections.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailureTest,
    ::testing::Values(
        FailureCase{"EmptyFile", "", "EOF"},
        FailureCase{"OnlyComments", "# nothing here\n\n", "EOF"},
        FailureCase{"BadIndentation", "database:\n  host: db\n port: 1\n",
                    "yaml: line 3: end of map not found"},
        FailureCase{"UnclosedFlow", "app_name: [a\n",
                    "yaml: line 2: end of sequence flow not found"},
        FailureCase{"TopLevelScalar", "hello\n",
                    "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into "
                    "config.Config"},
        FailureCase{"TopLevelList", "- a\n",
                    "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Config"},
        FailureCase{"WrongShapes",
                    "app_name: [a]\n"
                    "server: 8080\n"
                    "database:\n"
                    "  host:\n"
                    "    inner: 1\n"
                    "  port: [1]\n",
                    "yaml: unmarshal errors:\n"
                    "  line 1: cannot unmarshal !!seq into string\n"
                    "  line 2: cannot unmarshal !!int `8080` into config.Server\n"
                    "  line 5: cannot unmarshal !!map into string\n"
                    "  line 6: cannot unmarshal !!seq into string"},
        FailureCase{"SectionAsText", "database: \"a-long-database\"\n",
                    "yaml: unmarshal errors:\n"
                    "  line 1: cannot unmarshal !!str `a-long-...` into config.Database"},
        FailureCase{"NumberForms", "server: -.5e+3\ndatabase: 0o17\n",
                    "yaml: unmarshal errors:\n"
                    "  line 1: cannot unmarshal !!float `-.5e+3` into config.Server\n"
                    "  line 2: cannot unmarshal !!int `0o17` into config.Database"},
        FailureCase{"LongNumberForASection", "server: " + std::string(200000, '1') + "\n",
                    "yaml: unmarshal errors:\n"
                    "  line 1: cannot unmarshal !!int `1111111...` into config.Server"},
        FailureCase{"ListenWithoutPort", "server:\n  listen: localhost\n",
                    "server.listen: address localhost: missing port in address"},
        FailureCase{"ListenOnAName", "server:\n  listen: localhost:3000\n",
                    "server.listen: address localhost:3000: host localhost is not an IP address"},
        FailureCase{"ReusePortNotASwitch", "server:\n  reuse_port: yes\n",
                    "server.reuse_port: parsing \"yes\": want true or false"},
        FailureCase{"RepeatedKeys",
                    "app_name: a\n"
                    "database:\n"
                    "  host: db\n"
                    "  host: other\n"
                    "app_name: b\n",
                    "yaml: unmarshal errors:\n"
                    "  line 4: mapping key \"host\" already defined at line 3\n"
                    "  line 5: mapping key \"app_name\" already defined at line 1"},
        FailureCase{"AuthValuesOfTheWrongKind",
                    "auth:\n"
                    "  required: \"true\"\n"
                    "  session_days: 1.5\n"
                    "---\n",
                    "yaml: unmarshal errors:\n"
                    "  line 2: cannot unmarshal !!str `true` into bool\n"
                    "  line 3: cannot unmarshal !!float `1.5` into int"},
        FailureCase{"SessionDaysOutOfRange",
                    "auth:\n  required: yes\n  session_days: 0\nserver: {}\n"
                    "x:\n  auth:\n    session_days: 0\n",
                    "yaml: unmarshal errors:\n"
                    "  line 2: cannot unmarshal !!str `yes` into bool\n"
                    "  line 3: session_days must be from 1 to 3650, not 0"},
        FailureCase{"LimitsOutOfRange",
                    "database:\n  dead_after: 1\n"
                    "limits:\n  writes_per_second: -1\n  write_burst: 0\n",
                    "yaml: unmarshal errors:\n"
                    "  line 2: dead_after must be from 2 to 3600, not 1\n"
                    "  line 4: cannot unmarshal !!int `-1` into int\n"
                    "  line 5: write_burst must be from 1 to 1000000, not 0"},
        FailureCase{"TrustedProxiesOfTheWrongShape",
                    "server:\n  trusted_proxies: {a: b}\n"
                    "x:\n  - 1\n",
                    "yaml: unmarshal errors:\n"
                    "  line 2: cannot unmarshal !!map into []string"},
        FailureCase{"TrustedProxyNotAnAddress", "server:\n  trusted_proxies: [10.0.0.0/33]\n",
                    "trusted_proxies: \"10.0.0.0/33\" is neither an address nor a CIDR range"},
        FailureCase{"SessionDaysTooLong", "auth:\n  session_days: 99999999999999999999\n",
                    "yaml: unmarshal errors:\n"
                    "  line 2: session_days must be from 1 to 3650, not 9999999..."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The file is valid, so the variable alone causes the failure. Its message has no parsing prefix,
// because the fault does not lie in the file.
TEST(LoadFileTest, AuthRequiredVariableIsTrueOrFalse) {
  tracker::testing::TempDir dir;
  dir.WriteFile("config.yaml", kDatabaseYaml);
  // Near misses: "TRUE" fails because case counts here, unlike for REUSE_PORT, and "" fails
  // because a present variable is used even when empty.
  for (const std::string value : {"", "1", "yes", "TRUE"}) {
    Result<Config> config =
        Load(dir.path() + "/config.yaml", FakeEnvironment({{"AUTH_REQUIRED", value}}));
    // Prints the value, as the loop would otherwise not tell which one was accepted.
    ASSERT_FALSE(config) << value;
    // The quotes around the value come from the {:?} format, which keeps an empty value visible as
    // "".
    EXPECT_EQ(config.error().message, "AUTH_REQUIRED must be true or false, not \"" + value + "\"");
  }
}

// Load returns before it looks at a single variable, so even a full set of them does not stand in
// for the file.
TEST(LoadFileTest, MissingFileIgnoresTheEnvironment) {
  tracker::testing::TempDir dir;
  // The config subdirectory is never created, so the open itself fails.
  std::string path = dir.path() + "/config/config.yaml";
  Result<Config> config =
      Load(path, FakeEnvironment({{"APP_NAME", "a"}, {"PORT", "1"}, {"HOST", "h"}}));
  ASSERT_FALSE(config);
  // A failed open carries no "config file parsing error: " prefix, in contrast to a file that
  // opens and then cannot be read.
  EXPECT_EQ(config.error().message, "open " + path + ": no such file or directory");
}

// A present variable replaces the file's value even when empty, so an empty
// LISTEN is an address without a port, not the default.
TEST(LoadFileTest, EmptyListenVariableIsRefused) {
  tracker::testing::TempDir dir;
  dir.WriteFile("config.yaml", kDatabaseYaml);
  Result<Config> config = Load(dir.path() + "/config.yaml", FakeEnvironment({{"LISTEN", ""}}));
  ASSERT_FALSE(config);
  // Nothing stands between "address " and the colon, because the refused address is the empty text
  // itself.
  EXPECT_EQ(config.error().message,
            "config file parsing error: server.listen: address : missing port in address");
}

// Opening a directory for reading succeeds and only the read fails, which leads to the other error
// path of ReadFile than a missing file does.
TEST(LoadFileTest, DirectoryInsteadOfFile) {
  tracker::testing::TempDir dir;
  std::string path = dir.path() + "/config.yaml";
  // The directory bears the name of a YAML file, so its extension cannot be the reason for the
  // refusal.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  Result<Config> config = Load(path, FakeEnvironment({}));
  ASSERT_FALSE(config);
  // Says "read", not "open", and carries the prefix, which shows that the failure came after the
  // open.
  EXPECT_EQ(config.error().message, "config file parsing error: read " + path + ": is a directory");
}

// The extension is compared without regard to case, and both spellings lead to the same decoder.
TEST(LoadFileTest, ExtensionPicksTheReader) {
  tracker::testing::TempDir dir;
  for (std::string name : {"a.yml", "b.YAML", "c.Yml"}) {
    dir.WriteFile(name, kDatabaseYaml);
    Result<Config> config = Load(dir.path() + "/" + name, FakeEnvironment({}));
    ASSERT_TRUE(config) << name << ": " << config.error().message;
    // The same text must give the same record under each name, so the extension decides only
    // whether the file is accepted.
    EXPECT_EQ(*config, WithDefaults(kDatabase)) << name;
  }
  // "{}" would also be valid YAML, so the refusal can come only from the extension.
  dir.WriteFile("d.json", "{}");
  Result<Config> config = Load(dir.path() + "/d.json", FakeEnvironment({}));
  ASSERT_FALSE(config);
  // The message names the whole path, not just the extension.
  EXPECT_EQ(config.error().message,
            "config file parsing error: unsupported file format of " + dir.path() + "/d.json");
}

// Covers what a failed start looks like from outside: the exit status and the text on standard
// error.
TEST(MustLoadTest, PanicsWithExitStatusTwo) {
  tracker::testing::TempDir dir;
  std::string path = dir.path() + "/missing.yaml";
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The
  // pattern asks for the message, a blank line and then " 0# ", the start of the stack trace's
  // first frame.
  EXPECT_EXIT(MustLoad(path), ::testing::ExitedWithCode(2),
              "^panic: open " + path + ": no such file or directory\n\n 0# ");
}

// The file exists but its mode forbids reading, so the open fails with another reason than for a
// missing file, and again without the parsing prefix.
TEST(MustLoadTest, UnreadableFileIsPermissionDenied) {
  tracker::testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // the file's own mode decides
  // Mode 0 grants no one access, the owner included; only a privileged user could still open the
  // file.
  dir.WriteFile("config.yaml", kDatabaseYaml, 0);
  std::string path = dir.path() + "/config.yaml";
  constexpr uid_t kNobody = 65534;
  // The change of user happens in the child process and leaves the other tests as they were. If it
  // fails, the child exits with 99 instead of 2, so the test fails rather than passing without
  // having checked anything.
  EXPECT_EXIT(
      {
        // Root reads every file, so the check runs as nobody.
        if (::geteuid() == 0 && ::setuid(kNobody) != 0) std::_Exit(99);
        MustLoad(path);
      },
      ::testing::ExitedWithCode(2), "^panic: open " + path + ": permission denied\n\n");
}

}  // namespace
}  // namespace tracker::config
