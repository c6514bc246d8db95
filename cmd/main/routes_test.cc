// The composed route table against the two tables that must name every /api/
// route: the least roles, and the API's description.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "cmd/main/compose.h"
#include "internal/auth/access.h"
#include "internal/server/handlers/auth/auth.h"
#include "internal/server/handlers/openapi/openapi.h"

namespace tracker::startup {
namespace {

// Every pattern that the service registers, with sign-in required or not.
std::vector<std::string> ComposedPatterns(bool auth_required) {
  boost::asio::io_context io;
  const Context ctx{&io};
  auto pool = database::NewPool(ctx, "host=127.0.0.1 dbname=nothing");
  EXPECT_TRUE(pool) << pool.error().message;
  log::Logger logger;
  metrics::Registry registry;
  http::Router routes;
  RegisterRoutes(routes, ctx, *pool, events::NewHub(), logger, registry,
                 config::Auth{.Required = auth_required});
  return routes.Patterns();
}

bool IsApiRoute(const std::string& pattern) { return pattern.find(" /api/") != std::string::npos; }

// "GET /api/projects/{id}" for each operation of the description. Its paths
// sit at one indentation and their methods at the next, as written.
std::set<std::string> DescribedPatterns() {
  std::set<std::string> described;
  const std::regex path_line(R"re(^    "(/[^"]*)": \{$)re");
  const std::regex method_line(R"re(^      "(get|put|post|patch|delete)": \{$)re");
  std::istringstream lines{std::string(server::handlers::openapi::kDescription)};
  std::string line;
  std::string path;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, path_line)) {
      path = match[1];
    } else if (!path.empty() && std::regex_match(line, match, method_line)) {
      std::string method = match[1];
      for (char& c : method) c = static_cast<char>(c - 'a' + 'A');
      described.insert(method + " " + path);
    } else if (line == "  },") {
      path.clear();  // the end of "paths"
    }
  }
  return described;
}

TEST(RouteTableTest, EveryGuardedApiRouteHasALeastRole) {
  const std::vector<std::string> patterns = ComposedPatterns(true);
  ASSERT_FALSE(patterns.empty());
  for (const std::string& pattern : patterns) {
    if (!IsApiRoute(pattern) || pattern == "POST /api/login" ||
        pattern == server::handlers::auth::kOpenApiRoute) {
      continue;
    }
    EXPECT_TRUE(auth::LeastRole(pattern)) << pattern << " has no entry in the table of roles";
  }
}

TEST(RouteTableTest, EveryApiRouteIsDescribed) {
  const std::set<std::string> described = DescribedPatterns();
  ASSERT_TRUE(described.contains("GET /api/projects"));
  for (const bool auth_required : {false, true}) {
    for (const std::string& pattern : ComposedPatterns(auth_required)) {
      if (!IsApiRoute(pattern)) continue;
      EXPECT_TRUE(described.contains(pattern)) << pattern << " is missing from docs/openapi.json";
    }
  }
}

TEST(RouteTableTest, TheTableOfRolesNamesRoutesAsRegistered) {
  const std::regex pattern_form(R"((GET|PUT|POST|PATCH|DELETE) /api/[a-z/{}._]*)");
  std::set<std::string_view> seen;
  for (const auth::RouteAccess& entry : auth::RouteAccessTable()) {
    EXPECT_TRUE(std::regex_match(std::string(entry.pattern), pattern_form)) << entry.pattern;
    EXPECT_TRUE(seen.insert(entry.pattern).second) << entry.pattern << " twice";
  }
}

}  // namespace
}  // namespace tracker::startup
