#include "internal/http/router.h"

#include <boost/beast/http/field.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/http/plain_error.h"
#include "internal/http/url.h"

namespace tracker::http {
namespace {

namespace beast = boost::beast;

using PathValues = std::vector<std::pair<std::string_view, std::string_view>>;

struct Route {
  Handler handler;
  std::vector<std::string> wildcard_names;  // in path order
  metrics::RouteStats* stats = nullptr;
  std::string pattern;    // as registered
  std::string_view path;  // of `pattern`
};

// One segment position of the patterns of one method.
struct Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
  std::unique_ptr<Node> wildcard;  // "{name}": any one non-empty segment
  std::unique_ptr<Route> route;    // the pattern that ends here
  std::unique_ptr<Route> subtree;  // the pattern that ends here with "/"

  const Node* Literal(std::string_view text) const {
    for (const auto& [literal, child] : literals) {
      if (literal == text) return child.get();
    }
    return nullptr;
  }

  Node& AddLiteral(std::string_view text) {
    for (auto& [literal, child] : literals) {
      if (literal == text) return *child;
    }
    return *literals.emplace_back(std::string(text), std::make_unique<Node>()).second;
  }

  Node& AddWildcard() {
    if (!wildcard) wildcard = std::make_unique<Node>();
    return *wildcard;
  }
};

struct Match {
  const Route* route = nullptr;
  // False when a subtree pattern matched a path below its own ("/x" for "/").
  bool exact = false;
};

// Matches what is left of the path below `node`: "" or "/segment...". With
// `append_slash` the path is read as if it ended in one more "/" (the caller
// passes it only for paths that do not end in "/"). Literals are tried before
// the wildcard, the wildcard before the subtree; each fallback undoes the
// values that the failed branch recorded.
Match MatchPath(const Node& node, std::string_view path, bool append_slash, PathValues* values) {
  if (path.empty() && !append_slash) return {node.route.get(), true};
  if (path.empty() || path == "/") return {node.subtree.get(), true};

  path.remove_prefix(1);
  const size_t slash = path.find('/');
  const std::string_view segment = path.substr(0, slash);
  const std::string_view rest =
      slash == std::string_view::npos ? std::string_view() : path.substr(slash);

  // Literals compare with the segment as the client meant it, escapes decoded.
  std::optional<std::string> decoded;
  if (segment.find('%') != std::string_view::npos) decoded = PercentDecode(segment);
  if (const Node* child = node.Literal(decoded ? std::string_view(*decoded) : segment)) {
    if (Match match = MatchPath(*child, rest, append_slash, values); match.route) return match;
  }
  if (node.wildcard && !segment.empty()) {
    if (values) values->emplace_back(std::string_view(), segment);
    if (Match match = MatchPath(*node.wildcard, rest, append_slash, values); match.route) {
      return match;
    }
    if (values) values->pop_back();
  }
  return {node.subtree.get(), false};
}

// The path as cleaned for matching; a trailing "/" stays.
std::string CleanedRequestPath(std::string_view path) {
  std::string cleaned = CleanPath(path);
  if (path.ends_with('/') && cleaned != "/") cleaned += '/';
  return cleaned;
}

// The router's own 301 answer, to `path` + `suffix` with the query kept.
Response Redirect(const Request& request, std::string_view path, std::string_view suffix) {
  std::string location;
  AppendPrintableUrl(location, path);
  location += suffix;
  if (!request.query.empty()) {
    location += '?';
    AppendPrintableUrl(location, request.query);
  }
  Response answer;
  answer.status = 301;
  answer.headers.set(beast::http::field::location, location);
  if (request.method == "GET" || request.method == "HEAD") {
    // HEAD gets the same header, Content-Length included; the connection drops the body.
    answer.headers.set(beast::http::field::content_type, "text/html; charset=utf-8");
    answer.body = "<a href=\"";
    AppendHtmlEscaped(answer.body, location);
    answer.body += "\">Moved Permanently</a>.\n\n";
  }
  return answer;
}

// Names the recorded values after the route's wildcards and decodes escapes;
// decoded texts live in the request.
void NamePathValues(const Route& route, Request& request) {
  for (size_t i = 0; i < request.path_values.size(); ++i) {
    auto& [name, value] = request.path_values[i];
    name = route.wildcard_names[i];
    if (value.find('%') == std::string_view::npos) continue;
    if (std::optional<std::string> decoded = PercentDecode(value)) {
      value = request.decoded_path_values.emplace_front(std::move(*decoded));
    }
  }
}

}  // namespace

struct Router::Table {
  metrics::Registry* registry = nullptr;
  std::vector<std::pair<std::string, Node>> by_method;
  Node any_method;

  struct Protection {
    std::string prefix;
    Guard guard;
    std::vector<std::string> open_patterns;

    bool Covers(const Route& route) const {
      if (!route.path.starts_with(prefix)) return false;
      for (const std::string& open : open_patterns) {
        if (open == route.pattern) return false;
      }
      return true;
    }
  };
  std::vector<Protection> protections;  // asked in the order they were added

  const Node* Root(std::string_view method) const {
    for (const auto& [name, root] : by_method) {
      if (name == method) return &root;
    }
    return nullptr;
  }

  Node& AddRoot(std::string_view method) {
    for (auto& [name, root] : by_method) {
      if (name == method) return root;
    }
    return by_method.emplace_back(std::string(method), Node()).second;
  }

  // The request's method first, then GET for HEAD, then the method-less patterns.
  Match Find(std::string_view method, std::string_view path, bool append_slash,
             PathValues* values) const {
    if (const Node* root = Root(method)) {
      if (Match match = MatchPath(*root, path, append_slash, values); match.route) return match;
    }
    if (method == "HEAD") {
      if (const Node* root = Root("GET")) {
        if (Match match = MatchPath(*root, path, append_slash, values); match.route) return match;
      }
    }
    return MatchPath(any_method, path, append_slash, values);
  }
};

Router::Router() : Router(nullptr) {}

Router::Router(metrics::Registry* registry) : table_(std::make_unique<Table>()) {
  table_->registry = registry;
}

Router::~Router() = default;

void Router::Handle(std::string_view pattern, Handler handler) {
  std::string_view method;
  std::string_view path = pattern;
  if (!pattern.starts_with('/')) {
    const size_t blank = pattern.find(' ');
    method = pattern.substr(0, blank);
    path = blank == std::string_view::npos ? std::string_view() : pattern.substr(blank + 1);
  }
  Node* node = method.empty() ? &table_->any_method : &table_->AddRoot(method);
  auto route = std::make_unique<Route>();
  route->handler = std::move(handler);
  if (table_->registry != nullptr) route->stats = &table_->registry->AddRoute(pattern);
  route->pattern = std::string(pattern);
  route->path = std::string_view(route->pattern).substr(pattern.size() - path.size());

  const bool subtree = path.ends_with('/');
  if (path.starts_with('/')) path.remove_prefix(1);
  if (subtree && !path.empty()) path.remove_suffix(1);
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
      route->wildcard_names.emplace_back(segment.substr(1, segment.size() - 2));
      node = &node->AddWildcard();
    } else {
      node = &node->AddLiteral(segment);
    }
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  // A pattern registered twice keeps the later handler.
  (subtree ? node->subtree : node->route) = std::move(route);
}

void Router::Protect(std::string prefix, Guard guard, std::vector<std::string> open) {
  table_->protections.push_back({std::move(prefix), std::move(guard), std::move(open)});
}

namespace {

void CollectPatterns(const Node& node, std::vector<std::string>& patterns) {
  if (node.route) patterns.push_back(node.route->pattern);
  if (node.subtree) patterns.push_back(node.subtree->pattern);
  for (const auto& [literal, child] : node.literals) CollectPatterns(*child, patterns);
  if (node.wildcard) CollectPatterns(*node.wildcard, patterns);
}

}  // namespace

std::vector<std::string> Router::Patterns() const {
  std::vector<std::string> patterns;
  for (const auto& [method, root] : table_->by_method) CollectPatterns(root, patterns);
  CollectPatterns(table_->any_method, patterns);
  return patterns;
}

boost::asio::awaitable<Response> Router::Serve(Request& request) const {
  const auto started = std::chrono::steady_clock::now();
  // Routes see the cleaned path; a request that spells it otherwise is redirected.
  const bool clean = IsCleanPath(request.path);
  const std::string cleaned = clean ? std::string() : CleanedRequestPath(request.path);
  const std::string_view path = clean ? request.path : std::string_view(cleaned);

  request.path_values.clear();
  const Match match = table_->Find(request.method, path, false, &request.path_values);
  const Route* answering = match.route;
  Response answer;
  // "/api/issues" for the subtree pattern "GET /api/issues/".
  const Match with_slash = !(match.route && match.exact) && !path.ends_with('/')
                               ? table_->Find(request.method, path, true, nullptr)
                               : Match{};
  if (with_slash.route && with_slash.exact) {
    answering = with_slash.route;
    answer = Redirect(request, path, "/");
  } else if (!clean) {
    answer = Redirect(request, path, "");
  } else if (!match.route) {
    answer = PlainError(404, "404 page not found");
  } else {
    NamePathValues(*match.route, request);
    request.pattern = match.route->pattern;
    std::optional<Response> refused;
    for (const Table::Protection& protection : table_->protections) {
      if (!protection.Covers(*match.route) || protection.guard.passes(request)) continue;
      refused = co_await protection.guard.check(request);
      if (refused) break;
    }
    if (refused) {
      answer = std::move(*refused);
    } else {
      answer = co_await match.route->handler(request);
    }
  }
  if (answering != nullptr && answering->stats != nullptr) {
    answering->stats->Observe(answer.status, std::chrono::steady_clock::now() - started);
  }
  co_return answer;
}

Service ServiceOf(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](Request& request) { return router->Serve(request); };
}

}  // namespace tracker::http
