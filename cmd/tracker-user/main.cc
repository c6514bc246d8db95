// tracker-user: adds, lists and removes the people who may log in, sets their
// passwords, and brings the schema up to date. It reads the service's
// ./config/config.yaml and works on the same database.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tracker-user/commands.h"
#include "internal/config/config.h"
#include "internal/config/connection_string.h"
#include "internal/database/pool.h"
#include "internal/log/log.h"
#include "internal/migrate/migrate.h"
#include "internal/repository/session/session.h"
#include "internal/repository/user/user.h"

namespace tracker::user_tool {
namespace {

// Differs from the 1 of a command that failed, so a calling script can tell a mistyped command
// from one that did not work.
constexpr int kUsageError = 2;

// Written by hand, so a change to the commands, their options or their defaults in ParseCommand,
// ParseAdd or kMigrationsDir has to be repeated here.
constexpr std::string_view kUsage =
    "usage: tracker-user COMMAND\n"
    "\n"
    "Manages who may log in to tracker, and its schema, in the database that\n"
    "./config/config.yaml names.\n"
    "\n"
    "  add LOGIN [--name NAME] [--role ROLE]\n"
    "                      add a user; NAME is shown beside what they write (default LOGIN),\n"
    "                      ROLE is admin, member (the default) or viewer\n"
    "  passwd LOGIN        set a new password for a user\n"
    "  remove LOGIN        remove a user\n"
    "  list                print every login, one per line\n"
    "  sessions LOGIN      print the user's sessions: when each began, was last used, expires\n"
    "  logout LOGIN        end every session of a user\n"
    "  migrate [--dir DIR] apply the migrations of DIR (default db/migrations) that the\n"
    "                      database lacks, in order, each in a transaction of its own\n"
    "  --help              print this text\n"
    "\n"
    "add and passwd read the password from standard input: asked twice without echo on a\n"
    "terminal, otherwise the first line. passwd and remove end the user's sessions.\n";

// Relative to the working directory, as the configuration's path is, so the tool has to be started
// where both can be found.
constexpr std::string_view kMigrationsDir = "db/migrations";

enum class Action { kAdd, kPasswd, kRemove, kList, kSessions, kLogout, kMigrate };

// Filled by position, as in Command{Action::kRemove, login}, so the order of the members matters;
// those left out keep an empty name and the member role.
struct Command {
  Action action;
  std::string argument;                   // the login, or the migrations directory; empty for list
  std::string name;                       // add's display name; empty for the login
  auth::Role role = auth::Role::kMember;  // add's role
};

// add LOGIN followed by its options; nothing when they make no command.
std::optional<Command> ParseAdd(const std::vector<std::string_view>& args) {
  // args[0] is "add" itself and args[1] the login, so the options begin at index 2.
  if (args.size() < 2 || args[1].empty()) return std::nullopt;
  Command add{Action::kAdd, std::string(args[1]), ""};
  // Takes an option and its value per step. For "add ann --name Ann --role admin" there are six
  // arguments, `at` is 2 and then 4, and the loop ends at 6. An option given twice keeps its last
  // value.
  for (size_t at = 2; at < args.size(); at += 2) {
    // Refuses an option at the end without a value: for "add ann --name", `at` is 2 and at + 1
    // equals the size, 3. An empty value is refused too and does not stand for the default.
    if (at + 1 == args.size() || args[at + 1].empty()) return std::nullopt;
    if (args[at] == "--name") {
      add.name = std::string(args[at + 1]);
    } else if (args[at] != "--role") {
      return std::nullopt;
    } else if (std::optional<auth::Role> role = auth::ParseRole(args[at + 1])) {
      add.role = *role;
    } else {
      // An unknown role is a usage error, so a misspelt one never falls back to member.
      return std::nullopt;
    }
  }
  return add;
}

// The command named by the arguments, nothing when they make none.
std::optional<Command> ParseCommand(const std::vector<std::string_view>& args) {
  if (args.size() == 1 && args[0] == "list") return Command{Action::kList, ""};
  if (args.size() == 1 && args[0] == "migrate") {
    return Command{Action::kMigrate, std::string(kMigrationsDir)};
  }
  if (args.size() == 3 && args[0] == "migrate" && args[1] == "--dir" && !args[2].empty()) {
    return Command{Action::kMigrate, std::string(args[2])};
  }
  // Must come before the check for two arguments, which would turn away an "add" with options.
  if (!args.empty() && args[0] == "add") return ParseAdd(args);
  // What is left takes exactly one login. Wrong forms of the commands above, such as "list ann" or
  // "migrate --dir", get past this check but match no name below, so they end in nothing as well.
  if (args.size() != 2 || args[1].empty()) return std::nullopt;
  std::string login(args[1]);
  if (args[0] == "passwd") return Command{Action::kPasswd, login};
  if (args[0] == "remove") return Command{Action::kRemove, login};
  if (args[0] == "sessions") return Command{Action::kSessions, login};
  if (args[0] == "logout") return Command{Action::kLogout, login};
  return std::nullopt;
}

// The command is taken by value so that it lives in the coroutine's frame. The repositories are
// references, which Main keeps alive until io.run() has returned.
boost::asio::awaitable<int> Run(Context ctx, Repository& users, Sessions& sessions,
                                Command command) {
  switch (command.action) {
    case Action::kAdd:
      co_return co_await AddUser(ctx, users, std::move(command.argument), std::move(command.name),
                                 command.role);
    case Action::kPasswd:
      co_return co_await ChangePassword(ctx, users, sessions, std::move(command.argument));
    case Action::kRemove:
      co_return co_await RemoveUser(ctx, users, std::move(command.argument));
    case Action::kList:
      co_return co_await ListUsers(ctx, users);
    case Action::kSessions:
      co_return co_await ListSessions(ctx, users, sessions, std::move(command.argument));
    case Action::kLogout:
      co_return co_await EndSessions(ctx, users, sessions, std::move(command.argument));
    case Action::kMigrate:
      // Main handles this action and returns before it spawns Run; the case keeps the switch
      // complete.
      break;  // runs before any client exists
  }
  co_return kUsageError;
}

int MigrateFailed(const Error& error) {
  log::WriteAll(2, "tracker-user: " + error.message + "\n");
  return 1;
}

// Reports each migration it applies, or that there was none to apply.
int Migrate(const std::string& conninfo, const std::string& dir) {
  // The directory is read first, so a wrong path is reported before the database is touched.
  auto migrations = migrate::ReadDirectory(dir);
  if (!migrations) return MigrateFailed(migrations.error());
  int count = 0;
  auto applied = migrate::Apply(conninfo, *migrations, [&count](const migrate::Migration& one) {
    log::PlainLine("applied " + one.file);
    ++count;
  });
  if (!applied) return MigrateFailed(applied.error());
  if (count == 0) log::PlainLine("no migration to apply");
  return 0;
}

int Main(const std::vector<std::string_view>& args) {
  // Help and usage errors are settled before the configuration is loaded, so both work without a
  // configuration file.
  if (args.size() == 1 && args[0] == "--help") {
    log::WriteAll(1, kUsage);
    return 0;
  }
  std::optional<Command> command = ParseCommand(args);
  if (!command) {
    log::WriteAll(2, kUsage);
    return kUsageError;
  }

  config::Config config = config::MustLoad("./config/config.yaml");
  // Migrating needs neither the event loop nor the repositories, only the connection string.
  if (command->action == Action::kMigrate) {
    return Migrate(config::ConnectionString(config.Database), command->argument);
  }
  boost::asio::io_context io;
  Context ctx{&io};
  auto client = database::TryNewClient(ctx, config::ConnectionString(config.Database));
  if (!client) {
    log::WriteAll(2, "tracker-user: " + client.error().message + "\n");
    return 1;
  }
  // Copies the client pointer, and the next line moves it away; in the other order the user
  // repository would get an empty pointer.
  std::shared_ptr<Repository> users = repository::user::NewRepository(*client);
  std::shared_ptr<Sessions> sessions = repository::session::NewRepository(std::move(*client));

  // Stays 1 unless Run finishes normally, so an exception that leaves the coroutine ends the
  // process as a failure.
  int status = 1;
  boost::asio::co_spawn(io, Run(ctx, *users, *sessions, std::move(*command)),
                        [&status](std::exception_ptr failure, int result) {
                          if (!failure) status = result;
                        });
  // The command does its work inside this call, which returns when the loop has nothing left to
  // do. `status`, which the completion handler writes by reference, and both repositories are
  // still in scope until then.
  io.run();
  return status;
}

}  // namespace
}  // namespace tracker::user_tool

int main(int argc, char** argv) {
  // Skips the program's name. The views point into argv, which lasts as long as the process.
  return tracker::user_tool::Main(std::vector<std::string_view>(argv + 1, argv + argc));
}
