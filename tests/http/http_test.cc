// The running service seen from a client: the route table's redirects and
// catch-all, the listener's limits and connection handling, and the embedded
// files of the web client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {
namespace {

// Starts the service anew for each test and compares its answers over HTTP with exact statuses,
// headers and, where fixed, whole bodies. The fixture creates a database, then starts the service
// on it; the tests add no rows, so the issue list is expected to be empty. Expected file contents
// are read from web/dist at run time while the service answers from its embedded copy, so both
// must come from the same build. Single requests go through Http, which hands back redirects
// unfollowed; tests about one connection's state drive an HttpConnection with paired Send and Read
// calls.
constexpr std::size_t kMiB = 1024 * 1024;

// A file of the client tree as the build left it, which the binary embeds.
std::string DistFile(const std::string& name) {
  // Binary mode keeps fonts and icons byte for byte, since callers compare both content and size.
  std::ifstream in(RepoRoot() + "/web/dist/" + name, std::ios::binary);
  // A missing file is recorded as a failure and yields an empty string; the fatal ASSERT form
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(in) << name;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(RepoRoot() + "/web/dist/assets")) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order. The listing test needs the names sorted, and
  // FirstAssetEndingIn needs the same pick on every run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FirstAssetEndingIn(std::string_view extension) {
  for (const std::string& name : AssetNames()) {
    if (name.ends_with(extension)) return name;
  }
  // The failure does not stop the test: the caller goes on with an empty name, and its target
  // becomes plain "/assets/".
  ADD_FAILURE() << "no asset ending in " << extension;
  return "";
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestPg pg = TestPg::FromEnv();
    // The database is created before the service starts, so it is there for the service's first
    // connection.
    CreateDatabase(pg, "http_test");
    service_.emplace(pg, Service::Options{.dbname = "http_test"});
  }

  // Optional because the service can only be built in SetUp, once its database exists; it ends
  // with the fixture, which GoogleTest makes anew for each test.
  std::optional<Service> service_;
};

TEST_F(HttpTest, CollectionsWithATrailingSlashRouteAreRedirected) {
  struct Case {
    std::string method;
    std::string target;
    std::string location;
  };
  // GET and HEAD must both redirect, and a query string has to survive behind the added slash.
  const Case cases[] = {
      {"GET", "/api/issues", "/api/issues/"},
      {"GET", "/api/issues?a=1", "/api/issues/?a=1"},
      {"HEAD", "/api/issues", "/api/issues/"},
      {"HEAD", "/api/issues?a=1", "/api/issues/?a=1"},
      {"GET", "/api/statuses", "/api/statuses/"},
      {"GET", "/api/statuses?a=1", "/api/statuses/?a=1"},
      {"HEAD", "/api/statuses", "/api/statuses/"},
      {"HEAD", "/api/statuses?a=1", "/api/statuses/?a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpResponse answer = Http(c.method, c.target);
    EXPECT_EQ(answer.status, 301);
    EXPECT_EQ(answer.reason, "Moved Permanently");
    EXPECT_EQ(answer.Header("Location"), c.location);
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
    const std::string body = "<a href=\"" + c.location + "\">Moved Permanently</a>.\n\n";
    EXPECT_EQ(answer.body, c.method == "HEAD" ? "" : body);
    // HEAD sends no body but must announce the length GET would have: for "/api/issues/" that is
    // 47 bytes, the 12 of the location and 35 of fixed text.
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(body.size()));
  }
}

TEST_F(HttpTest, RedirectsReachTheListsAndTheProjectListIsDirect) {
  for (const char* target : {"/api/issues/", "/api/statuses/", "/api/projects"}) {
    HttpResponse answer = Http("GET", target);
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << target;
  }
}

TEST_F(HttpTest, UncleanPathsAreRedirectedToTheCleanPath) {
  HttpResponse answer = Http("GET", "/api//projects");
  EXPECT_EQ(answer.status, 301);
  EXPECT_EQ(answer.Header("Location"), "/api/projects");
}

TEST_F(HttpTest, PagesAndUnroutedApiCallsGetTheIndexPage) {
  const std::string index = DistFile("index.html");
  // Method and path decide together: GET on /api/issues is redirected, while DELETE on it falls
  // through to the index page with 200, not 404 or 405.
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "/"},
      {"GET", "/projects"},
      {"GET", "/projects/ABC/issues?selectedIssue=3"},
      {"PATCH", "/api/projects/1"},
      {"PUT", "/api/statuses/1"},
      {"DELETE", "/api/issues"},
      {"GET", "/api/login"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(method + " " + target);
    HttpResponse answer = Http(method, target);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.body, index);
  }
}

TEST_F(HttpTest, FileServerRedirectsAndRefusals) {
  struct Case {
    std::string target;
    int status;
    std::optional<std::string> location;
    std::string body;
  };
  // These locations are relative to the requested path: "./" from /index.html leads to "/", and
  // "../favicon.ico" from /favicon.ico/ leads to /favicon.ico.
  const Case cases[] = {
      {"/index.html", 301, "./", ""},
      {"/index.html?a=1", 301, "./?a=1", ""},
      {"/assets", 301, "assets/", ""},
      {"/favicon.ico/", 301, "../favicon.ico", ""},
      {"/projects/", 404, std::nullopt, "404 page not found\n"},
      {"/api/projects/", 404, std::nullopt, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse answer = Http("GET", c.target);
    EXPECT_EQ(answer.status, c.status);
    // Both sides are optional, so nullopt demands that the header is absent, not merely empty.
    EXPECT_EQ(answer.Header("Location"), c.location);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(HttpTest, AssetsDirectoryIsListed) {
  std::string listing =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // The order must match the service's listing, which is why AssetNames sorts; names are inserted
  // without any escaping.
  for (const std::string& name : AssetNames()) {
    listing += "<a href=\"" + name + "\">" + name + "</a>\n";
  }
  listing += "</pre>\n";
  HttpResponse answer = Http("GET", "/assets/");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer.body, listing);
}

TEST_F(HttpTest, FilesComeWholeWithTheirTypes) {
  const std::string script = FirstAssetEndingIn(".js");
  const std::string style = FirstAssetEndingIn(".css");
  const std::string font = FirstAssetEndingIn(".woff2");
  struct Case {
    std::string target;
    std::string file;
    std::vector<std::string> types;  // any of these
  };
  // The font is asked for with a query that must not affect the file lookup, hence separate target
  // and file fields.
  const Case cases[] = {
      {"/favicon.ico", "favicon.ico", {"image/x-icon", "image/vnd.microsoft.icon"}},
      {"/assets/" + script, "assets/" + script, {"text/javascript; charset=utf-8"}},
      {"/assets/" + style, "assets/" + style, {"text/css; charset=utf-8"}},
      {"/assets/" + font + "?v=7.4.47", "assets/" + font, {"font/woff2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse answer = Http("GET", c.target);
    EXPECT_EQ(answer.status, 200);
    // A missing Content-Type becomes an empty string, which matches none of the accepted types and
    // so fails.
    EXPECT_NE(std::find(c.types.begin(), c.types.end(), answer.Header("Content-Type").value_or("")),
              c.types.end())
        << answer.Header("Content-Type").value_or("(none)");
    EXPECT_EQ(answer.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(answer.body, DistFile(c.file));
  }
}

// The pages and their files are locked down; the API's answers stay as they are.
TEST_F(HttpTest, PagesAndAssetsCarryTheSecurityHeaders) {
  // The status is not checked here, so a name that matches no asset can be included: its answer
  // must carry the headers too.
  const std::string locked_down[] = {"/", "/projects/ABC/issues?selectedIssue=1",
                                     "/assets/" + FirstAssetEndingIn(".js"), "/favicon.ico",
                                     "/assets/no-such-file.js"};
  for (const std::string& target : locked_down) {
    SCOPED_TRACE(target);
    const HttpResponse answer = Http("GET", target);
    const std::string policy = answer.Header("Content-Security-Policy").value_or("");
    // The semicolon after script-src 'self' matters: it rules out any further script source, which
    // the plain substring checks would let pass.
    for (const char* directive :
         {"default-src 'self'", "script-src 'self';", "connect-src 'self'",
          "frame-ancestors 'none'", "base-uri 'none'", "object-src 'none'"}) {
      EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.Header("Referrer-Policy"), "same-origin");
  }
  const HttpResponse api = Http("GET", "/api/projects");
  EXPECT_EQ(api.status, 200);
  for (const char* name :
       {"Content-Security-Policy", "X-Content-Type-Options", "Referrer-Policy"}) {
    EXPECT_FALSE(api.Header(name)) << name;
  }
}

TEST_F(HttpTest, RangeRequestsGetPartOfAFile) {
  const std::string icon = DistFile("favicon.ico");
  HttpResponse answer = Http("GET", "/favicon.ico", "", {{"Range", "bytes=2-9"}});
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.Header("Content-Range"), "bytes 2-9/" + std::to_string(icon.size()));
  // Both ends of a range are inclusive: 2-9 is 9 - 2 + 1 = 8 bytes, matching substr(2, 8).
  EXPECT_EQ(answer.Header("Content-Length"), "8");
  EXPECT_EQ(answer.body, icon.substr(2, 8));
}

TEST_F(HttpTest, HeadAnswersCarryTheLengthButNoBody) {
  const std::string index = DistFile("index.html");
  HttpConnection connection;
  connection.Send("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The reader must be told this answers a HEAD, because Content-Length gives the page's size
  // although no body bytes follow.
  HttpResponse head = connection.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(index.size()));
  // Had a body followed, it would stand where the next answer is read.
  connection.Send("GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n");
  HttpResponse next = connection.Read();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, DistFile("favicon.ico"));
}

TEST_F(HttpTest, ConnectionsAreKeptAlive) {
  HttpConnection connection;
  connection.Send("GET /api/issues HTTP/1.1\r\nHost: localhost\r\n\r\n");
  HttpResponse redirect = connection.Read();
  EXPECT_EQ(redirect.status, 301);
  // The next request goes out on this same connection, so the redirect must not have ended it.
  EXPECT_FALSE(redirect.closed);
  connection.Send("GET /api/issues/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
  HttpResponse list = connection.Read();
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "{\"status\":\"Success\",\"message\":null,\"data\":[]}\n");
  EXPECT_FALSE(list.closed);
}

TEST_F(HttpTest, OversizedHeadersAndBodiesAreRefused) {
  // The value alone is exactly 1 MiB; the header's name and the rest of the request push the total
  // over the limit.
  HttpResponse header = Http("GET", "/", "", {{"X-Filler", std::string(kMiB, 'a')}});
  EXPECT_EQ(header.status, 431);
  EXPECT_EQ(header.body, "431 Request Header Fields Too Large\n");
  EXPECT_TRUE(header.closed);

  // 8 * 1048576 + 1 = 8388609 bytes, a single byte over the 8 MiB limit.
  HttpResponse body = Http("POST", "/api/projects", std::string(8 * kMiB + 1, ' '));
  EXPECT_EQ(body.status, 413);
  EXPECT_EQ(body.body, "413 Payload Too Large\n");
  EXPECT_TRUE(body.closed);
}

TEST_F(HttpTest, MalformedRequestsAreRefusedAndTheConnectionCloses) {
  HttpConnection connection;
  // The blank line completes the header block, so the service can judge it at once and need not
  // wait for more.
  connection.Send("NOT HTTP AT ALL\r\n\r\n");
  HttpResponse answer = connection.Read();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.body, "400 Bad Request\n");
  // Checked after the answer has been read, so the refusal must arrive whole before the connection
  // closes.
  EXPECT_TRUE(connection.PeerClosed());
}

}  // namespace
}  // namespace tracker::testing
