/*
 * Builds route tables, sends requests through them and checks which handler, redirect or error
 * answers. The handlers answer with a name, mostly their own pattern, and the path values, so one
 * string comparison shows both the route picked and what it captured. A request is made from a
 * method and a target, served to its end on an event loop of its own, and reduced to that string.
 * One shared table covers the service's routes; smaller routers cover redirects, specificity,
 * replacement, metrics and guards. Routes and guards are set up before the first request, since
 * serving only reads the table.
 */
#include "internal/http/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tracker::http {
namespace {

namespace beast = boost::beast;

// A handler that answers with its name and the path values it was given.
Handler Named(std::string name) {
  // The captured name lives in the closure, not in the coroutine's frame, so the closure must
  // outlast the call; the router's route keeps it.
  return [name](const Request& request) -> boost::asio::awaitable<Response> {
    Response answer;
    answer.body = name;
    // Values stand in path order: for "GET /api/projects/{id}" and the path "/api/projects/5" this
    // adds " id=5".
    for (const auto& [key, value] : request.path_values) {
      answer.body += " " + std::string(key) + "=" + std::string(value);
    }
    co_return answer;
  };
}

// The service's route table, the catch-all named "static".
void RegisterServiceRoutes(Router& router) {
  for (const char* pattern : {
           "GET /api/projects",
           "GET /api/projects/{id}",
           "POST /api/projects",
           "PUT /api/projects/{id}",
           "DELETE /api/projects/{id}",
           "GET /api/statuses/",
           "GET /api/statuses/{id}",
           "POST /api/statuses",
           "DELETE /api/statuses/{id}",
           "GET /api/issues/",
           "GET /api/issues/{id}",
           "POST /api/issues",
           "POST /api/issues/positions",
           "DELETE /api/issues/{id}",
           "POST /api/login",
       }) {
    // The pattern doubles as the handler's name, so an expected outcome reads as the route that
    // must win.
    router.Handle(pattern, Named(pattern));
  }
  // A subtree pattern without a method. It is looked up after the trees of the request's method,
  // so it takes whatever they leave unmatched.
  router.Handle("/", Named("static"));
}

// Keeps the request's texts alive for the views of Request.
struct OwnedRequest {
  // The request's views point into these two strings of the same object. A copy's views would
  // still point into the object it was copied from, so pass it by reference.
  std::string method;
  std::string target;
  Request request;

  OwnedRequest(std::string method_text, std::string target_text)
      : method(std::move(method_text)), target(std::move(target_text)) {
    const std::string_view whole = target;
    const size_t mark = whole.find('?');
    request.method = method;
    request.target = whole;
    // For "/api/issues?a=1" the mark is at 11, which gives the path "/api/issues" and the query
    // "a=1". Without a mark, substr up to npos takes the whole target.
    request.path = whole.substr(0, mark);
    if (mark != std::string_view::npos) {
      request.query = whole.substr(mark + 1);
      // Set even for a bare "?" at the end, where the query is empty; the router's redirect looks
      // at the query's text and so drops that "?".
      request.has_query = true;
    }
  }
};

Response Serve(const Router& router, Request& request) {
  boost::asio::io_context io;
  // The coroutine does not start until the loop runs. Once run returns it has finished, so get
  // does not block; it rethrows what a handler threw.
  auto answer = boost::asio::co_spawn(io, router.Serve(request), boost::asio::use_future);
  io.run();
  return answer.get();
}

// "301 <Location>" for a redirect, else the handler's name and path values.
std::string Outcome(const Router& router, const std::string& method, const std::string& target) {
  OwnedRequest owned(method, target);
  const Response answer = Serve(router, owned.request);
  if (answer.status == 301)
    return "301 " + std::string(answer.headers[beast::http::field::location]);
  return answer.body;
}

struct RouteCase {
  std::string method;
  std::string target;
  std::string outcome;
};

class ServiceRoutesTest : public ::testing::TestWithParam<RouteCase> {
 protected:
  static void SetUpTestSuite() {
    // One router serves all the cases of the suite. That is sound because serving changes nothing
    // in it, so the order of the cases does not matter.
    router_ = new Router();
    RegisterServiceRoutes(*router_);
  }
  static void TearDownTestSuite() { delete router_; }
  static Router* router_;
};

Router* ServiceRoutesTest::router_ = nullptr;

TEST_P(ServiceRoutesTest, PicksTheHandlerOrRedirects) {
  const RouteCase& c = GetParam();
  EXPECT_EQ(Outcome(*router_, c.method, c.target), c.outcome) << c.method << " " << c.target;
}

// Every method has a tree of its own, which explains the less obvious rows. "positions" is a
// literal only under POST, so GET takes it as an {id}. GET on "/api/issues" finds only a subtree
// pattern one slash further and is redirected, while POST has an exact route there, and DELETE has
// neither and falls to the catch-all. A path that needs both cleaning and a slash, "/api//issues",
// gets both in one redirect. Segments are split before decoding, so "a%2Fb" stays one segment; a
// malformed escape such as "%zz" is kept as sent.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceRoutesTest,
    ::testing::Values(
        // Projects: the list is matched exactly, with no trailing-slash route.
        RouteCase{"GET", "/api/projects", "GET /api/projects"},
        RouteCase{"HEAD", "/api/projects", "GET /api/projects"},
        RouteCase{"GET", "/api/projects/", "static"}, RouteCase{"POST", "/api/projects/", "static"},
        RouteCase{"GET", "/api/projects/5", "GET /api/projects/{id} id=5"},
        RouteCase{"POST", "/api/projects", "POST /api/projects"},
        RouteCase{"PUT", "/api/projects/5", "PUT /api/projects/{id} id=5"},
        RouteCase{"DELETE", "/api/projects/5", "DELETE /api/projects/{id} id=5"},
        RouteCase{"PATCH", "/api/projects/1", "static"},
        RouteCase{"PUT", "/api/projects", "static"},
        RouteCase{"GET", "/api/projects/5/anything", "static"},
        RouteCase{"GET", "/api/projects/5/", "static"},
        // Statuses: the list is a subtree, reached from the bare path by a redirect.
        RouteCase{"GET", "/api/statuses", "301 /api/statuses/"},
        RouteCase{"GET", "/api/statuses/", "GET /api/statuses/"},
        RouteCase{"GET", "/api/statuses/5", "GET /api/statuses/{id} id=5"},
        RouteCase{"GET", "/api/statuses/5/anything", "GET /api/statuses/"},
        RouteCase{"POST", "/api/statuses", "POST /api/statuses"},
        RouteCase{"DELETE", "/api/statuses/3", "DELETE /api/statuses/{id} id=3"},
        RouteCase{"PUT", "/api/statuses/1", "static"},
        RouteCase{"DELETE", "/api/statuses", "static"},
        // Issues: literal beats {id}, {id} beats the subtree.
        RouteCase{"GET", "/api/issues", "301 /api/issues/"},
        RouteCase{"HEAD", "/api/issues", "301 /api/issues/"},
        RouteCase{"GET", "/api/issues?a=1", "301 /api/issues/?a=1"},
        RouteCase{"GET", "/api/issues?", "301 /api/issues/"},
        RouteCase{"GET", "/api/issues/", "GET /api/issues/"},
        RouteCase{"GET", "/api/issues/?a=1", "GET /api/issues/"},
        RouteCase{"GET", "/api/issues/7", "GET /api/issues/{id} id=7"},
        RouteCase{"GET", "/api/issues/positions", "GET /api/issues/{id} id=positions"},
        RouteCase{"HEAD", "/api/issues/positions", "GET /api/issues/{id} id=positions"},
        RouteCase{"POST", "/api/issues/positions", "POST /api/issues/positions"},
        RouteCase{"GET", "/api/issues/7/x", "GET /api/issues/"},
        RouteCase{"GET", "/api/issues/7/", "GET /api/issues/"},
        RouteCase{"POST", "/api/issues", "POST /api/issues"},
        RouteCase{"DELETE", "/api/issues/4", "DELETE /api/issues/{id} id=4"},
        RouteCase{"DELETE", "/api/issues", "static"}, RouteCase{"PUT", "/api/issues/4", "static"},
        // Login and everything else: the catch-all, whatever the method.
        RouteCase{"POST", "/api/login", "POST /api/login"},
        RouteCase{"GET", "/api/login", "static"}, RouteCase{"GET", "/", "static"},
        RouteCase{"POST", "/", "static"}, RouteCase{"GET", "/projects", "static"},
        RouteCase{"GET", "/projects/ABC/issues?selectedIssue=3", "static"},
        RouteCase{"GET", "/assets", "static"}, RouteCase{"GET", "/api", "static"},
        RouteCase{"OPTIONS", "/api/projects", "static"},
        RouteCase{"get", "/api/projects", "static"},  // methods are case-sensitive
        // Cleaning: one redirect to the cleaned path, trailing slash and query kept.
        RouteCase{"GET", "/api//projects", "301 /api/projects"},
        RouteCase{"GET", "//api/projects?x=1", "301 /api/projects?x=1"},
        RouteCase{"GET", "/a/./b", "301 /a/b"}, RouteCase{"GET", "/a/../b", "301 /b"},
        RouteCase{"GET", "/a/b/..", "301 /a"}, RouteCase{"GET", "/a/b/../", "301 /a/"},
        RouteCase{"GET", "/a/.", "301 /a"}, RouteCase{"GET", "/..", "301 /"},
        RouteCase{"GET", "/a//", "301 /a/"},
        RouteCase{"POST", "/api/issues/../projects", "301 /api/projects"},
        RouteCase{"GET", "/api//issues", "301 /api/issues/"},
        RouteCase{"POST", "/api//issues", "301 /api/issues"},
        // Segments compare with escapes decoded; a path value is decoded too.
        RouteCase{"GET", "/api/%70rojects", "GET /api/projects"},
        RouteCase{"GET", "/api/projects/%31", "GET /api/projects/{id} id=1"},
        RouteCase{"GET", "/api/issues/a%2Fb", "GET /api/issues/{id} id=a/b"},
        RouteCase{"GET", "/api/projects/%zz", "GET /api/projects/{id} id=%zz"},
        RouteCase{"GET", "/api/projects/1%3", "GET /api/projects/{id} id=1%3"}));

TEST(RouterRedirect, GetCarriesALinkToTheLocation) {
  Router router;
  RegisterServiceRoutes(router);
  // The query holds the characters that HTML gives a meaning. They are printable ASCII, so the
  // Location keeps them as they are, and only the link in the body escapes them.
  OwnedRequest owned("GET", "/api/issues?q=<\"&'>");
  const Response answer = Serve(router, owned.request);
  EXPECT_EQ(answer.status, 301u);
  EXPECT_EQ(answer.headers[beast::http::field::location], "/api/issues/?q=<\"&'>");
  EXPECT_EQ(answer.headers[beast::http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(answer.body,
            "<a href=\"/api/issues/?q=&lt;&#34;&amp;&#39;&gt;\">Moved Permanently</a>.\n\n");
}

TEST(RouterRedirect, HeadHasTheHeaderOfGet) {
  Router router;
  RegisterServiceRoutes(router);
  OwnedRequest get("GET", "/api/statuses");
  // No HEAD route exists, so the lookup falls back to the GET tree and finds the same subtree
  // pattern.
  OwnedRequest head("HEAD", "/api/statuses");
  const Response get_answer = Serve(router, get.request);
  const Response head_answer = Serve(router, head.request);
  EXPECT_EQ(head_answer.status, 301u);
  EXPECT_EQ(head_answer.headers[beast::http::field::location], "/api/statuses/");
  EXPECT_EQ(head_answer.headers[beast::http::field::content_type], "text/html; charset=utf-8");
  // The connection sends the length of this body and leaves the body out.
  EXPECT_EQ(head_answer.body, get_answer.body);
}

TEST(RouterRedirect, OtherMethodsGetNoBody) {
  Router router;
  RegisterServiceRoutes(router);
  // The doubled slash forces the redirect; the cleaned path has an exact DELETE route, so no slash
  // is added.
  OwnedRequest owned("DELETE", "/api//issues/3");
  const Response answer = Serve(router, owned.request);
  EXPECT_EQ(answer.status, 301u);
  EXPECT_EQ(answer.headers[beast::http::field::location], "/api/issues/3");
  // The type is set together with the link, so an answer without a body must not carry one.
  EXPECT_EQ(answer.headers.count(beast::http::field::content_type), 0u);
  EXPECT_EQ(answer.body, "");
}

TEST(RouterRedirect, BytesOutsidePrintableAsciiAreEscapedInTheLocation) {
  Router router;
  RegisterServiceRoutes(router);
  // The doubled slash is there only to cause a redirect. Each byte is escaped by itself, so the
  // two bytes of the accented letter become %C3%A9, in the path and in the query alike.
  EXPECT_EQ(Outcome(router, "GET", "/caf\xC3\xA9//x?q=\xC3\xA9"), "301 /caf%C3%A9/x?q=%C3%A9");
}

// Matching goes down the tree and backs out of dead ends, trying literal, wildcard and subtree in
// that order at each node. Values recorded on a failed branch must be taken back: names are given
// by position, so a leftover value would have no wildcard name to match it.
TEST(RouterPatterns, MostSpecificWinsAtEachSegment) {
  Router router;
  for (const char* pattern :
       {"GET /a/b/c", "GET /a/{x}/d", "GET /a/{x}/", "GET /a/", "GET /p/{x}/q", "GET /p/"}) {
    router.Handle(pattern, Named(pattern));
  }
  router.Handle("/", Named("static"));
  EXPECT_EQ(Outcome(router, "GET", "/a/b/c"), "GET /a/b/c");
  // The literal "b" leads nowhere for "d", so the wildcard takes "b".
  EXPECT_EQ(Outcome(router, "GET", "/a/b/d"), "GET /a/{x}/d x=b");
  // The literal "b" has no child "e" and no subtree, so the search backs up to the wildcard; that
  // has no "e" either, but its subtree takes the rest.
  EXPECT_EQ(Outcome(router, "GET", "/a/b/e/f"), "GET /a/{x}/ x=b");
  // As it stands the path only reaches the subtree "GET /a/", which is not an exact match. Read
  // with one more slash it ends exactly at "GET /a/{x}/", and the exact match wins as a redirect.
  EXPECT_EQ(Outcome(router, "GET", "/a/b"), "301 /a/b/");
  EXPECT_EQ(Outcome(router, "GET", "/a"), "301 /a/");
  // A wildcard branch that fails leaves no value behind.
  EXPECT_EQ(Outcome(router, "GET", "/p/1/r"), "GET /p/");
  // The GET tree has no "z" and no subtree at its root, so the method-less tree answers.
  EXPECT_EQ(Outcome(router, "GET", "/z/y"), "static");
}

TEST(RouterPatterns, HeadRoutesComeBeforeGetRoutes) {
  Router router;
  router.Handle("GET /x", Named("get"));
  router.Handle("HEAD /x", Named("head"));
  // The HEAD tree is searched before the GET tree, whichever was registered first.
  EXPECT_EQ(Outcome(router, "HEAD", "/x"), "head");
  EXPECT_EQ(Outcome(router, "GET", "/x"), "get");
}

TEST(RouterPatterns, ALaterRegistrationReplacesTheEarlier) {
  Router router;
  router.Handle("GET /x", Named("first"));
  // Both registrations end at the same node, which holds one route, so the second takes the place
  // of the first.
  router.Handle("GET /x", Named("second"));
  EXPECT_EQ(Outcome(router, "GET", "/x"), "second");
}

TEST(RouterPatterns, WithoutACatchAllNothingElseIsFound) {
  Router router;
  router.Handle("GET /x", Named("x"));
  OwnedRequest owned("GET", "/y");
  const Response answer = Serve(router, owned.request);
  EXPECT_EQ(answer.status, 404u);
  // The line feed comes from PlainError, which adds it to the router's message.
  EXPECT_EQ(answer.body, "404 page not found\n");
}

TEST(RouterPatterns, TheHandlerSeesTheRequestAsSent) {
  Router router;
  std::string seen;
  // The handler writes through a reference, so seen must outlive the request; Outcome runs it to
  // the end before the comparison.
  router.Handle("/", [&seen](const Request& request) -> boost::asio::awaitable<Response> {
    seen = std::string(request.path) + " " + std::string(request.query);
    co_return Response();
  });
  Outcome(router, "GET", "/projects/ABC/issues?selectedIssue=7");
  // The pattern "/" matched only the start of the path, yet the handler gets the whole path, with
  // nothing cut off.
  EXPECT_EQ(seen, "/projects/ABC/issues selectedIssue=7");
}

// Each answer counts under the pattern of the route that gave it; a redirect
// counts under the route it leads to.
TEST(RouterMetrics, CountsEachAnswerUnderItsRoute) {
  // Declared before the router so that it is destroyed after it: the router keeps pointers to the
  // registry and to its routes' counters.
  metrics::Registry registry;
  Router router(&registry);
  RegisterServiceRoutes(router);
  // "/api/issues" is redirected and counts as 3xx under "GET /api/issues/". "/api//projects"
  // counts as 3xx under "GET /api/projects", the route its cleaned path matches, beside that
  // route's two 2xx answers.
  for (const char* target : {"/api/projects", "/api/projects", "/api/issues", "/api//projects",
                             "/api/issues/5/x", "/projects/ABC/issues"}) {
    Outcome(router, "GET", target);
  }
  // HEAD has no counter of its own; its redirect counts under the GET pattern it leads to.
  Outcome(router, "HEAD", "/api/statuses");
  const std::string text = registry.Write();
  std::string counts;
  // The brace in the search text picks the sample lines, where labels follow the name. Starting
  // again at at + 1 moves the search past the line just found.
  for (std::size_t at = text.find("tracker_http_requests_total{"); at != std::string::npos;
       at = text.find("tracker_http_requests_total{", at + 1)) {
    counts += text.substr(at, text.find('\n', at) - at + 1);
  }
  // Comparing the whole text also shows that routes without an answer give no line. The lines come
  // in the order Write gives them, not in that of registration, where "/" was last.
  EXPECT_EQ(counts,
            "tracker_http_requests_total{route=\"/\",code=\"2xx\"} 1\n"
            "tracker_http_requests_total{route=\"GET /api/issues/\",code=\"2xx\"} 1\n"
            "tracker_http_requests_total{route=\"GET /api/issues/\",code=\"3xx\"} 1\n"
            "tracker_http_requests_total{route=\"GET /api/projects\",code=\"2xx\"} 2\n"
            "tracker_http_requests_total{route=\"GET /api/projects\",code=\"3xx\"} 1\n"
            "tracker_http_requests_total{route=\"GET /api/statuses/\",code=\"3xx\"} 1\n");
}

// A guard that refuses every request, so that the answer shows whether it ran.
Guard RefuseAll(std::string answer = "refused") {
  // With passes false the router has to await check; a true here would skip the guard.
  return {.passes = [](const Request&) { return false; },
          .check = [answer](const Request&) -> boost::asio::awaitable<std::optional<Response>> {
            Response refused;
            refused.body = answer;
            co_return refused;
          }};
}

// A guard that lets through whatever its check is asked about, counting the asks.
Guard PassAfterCheck(int& checks) {
  // The counter is held by reference and must outlive the router that keeps the guard.
  return {.passes = [](const Request&) { return false; },
          .check = [&checks](const Request&) -> boost::asio::awaitable<std::optional<Response>> {
            ++checks;
            co_return std::nullopt;
          }};
}

TEST(RouterGuard, StandsBeforeEveryRouteUnderItsPrefixButTheOpenOnes) {
  Router router;
  RegisterServiceRoutes(router);
  router.Protect("/api/", RefuseAll(), {"POST /api/login"});
  router.Handle("GET /api/later", Named("later"));  // registered after the guard
  // GET on "/api/login" matches only the pattern "/", and a guard goes by the pattern's path, not
  // the request's, so "/api/" does not cover it. The redirect for "/api/issues" is answered before
  // guards are asked.
  const RouteCase cases[] = {
      {"GET", "/api/projects", "refused"}, {"DELETE", "/api/issues/3", "refused"},
      {"GET", "/api/later", "refused"},    {"POST", "/api/login", "POST /api/login"},
      {"GET", "/api/login", "static"},  // no route: the index page
      {"GET", "/projects", "static"},      {"GET", "/api/issues", "301 /api/issues/"},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(Outcome(router, c.method, c.target), c.outcome) << c.method << " " << c.target;
  }
}

TEST(RouterGuard, SeveralGuardsAreAskedInOrderAndTheFirstRefusalAnswers) {
  Router router;
  RegisterServiceRoutes(router);
  int checks = 0;
  router.Protect("/api/", PassAfterCheck(checks), {});
  // This prefix has no slash at the end, so it covers "/api/issues/" and "/api/issues/{id}" alike.
  // The open entry is compared with the pattern as registered, wildcard included, not with the
  // path of a request.
  router.Protect("/api/issues", RefuseAll("second"), {"DELETE /api/issues/{id}"});
  router.Protect("/api/", RefuseAll("third"), {"POST /api/login"});
  // For the DELETE the second guard is skipped as open, so the third refuses. For the login the
  // second guard's prefix does not fit and the third leaves it open, so the handler answers.
  const RouteCase cases[] = {
      {"GET", "/api/issues/", "second"},
      {"DELETE", "/api/issues/3", "third"},
      {"POST", "/api/login", "POST /api/login"},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(Outcome(router, c.method, c.target), c.outcome) << c.method << " " << c.target;
  }
  // The first guard covers all three routes and comes first, so it is asked once for each request,
  // even where a later guard refuses.
  EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace tracker::http
