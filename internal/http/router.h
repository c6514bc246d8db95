#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/http.h"
#include "internal/metrics/metrics.h"

namespace tracker::http {

// The route table. Patterns are "METHOD /path" or "/path" (any method);
// segments are literals, "{name}" wildcards, and a trailing "/" makes a subtree
// pattern. Matching cleans the path (301), tries method routes before method-less
// ones, lets GET routes take HEAD, prefers the most specific match, and answers
// the trailing-slash redirect itself; it has no not-found answer of its own.
// Read-only once serving starts. With a registry, each answer counts under its
// route's pattern; the router's own redirects count under the route they lead
// to.
class Router {
 public:
  Router();
  explicit Router(metrics::Registry* registry);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void Handle(std::string_view pattern, Handler handler);

  // Puts `guard` in front of every route whose pattern's path starts with
  // `prefix`, whenever it was registered, except the patterns in `open`
  // (written as registered, e.g. "POST /api/login"). Redirects and requests
  // that match no route pass unguarded. Several guards are asked in the order
  // they were added; the first that refuses answers.
  void Protect(std::string prefix, Guard guard, std::vector<std::string> open);

  // Every registered pattern, as registered, in no particular order.
  std::vector<std::string> Patterns() const;

  // Picks the handler (filling request.path_values) or answers a redirect.
  boost::asio::awaitable<Response> Serve(Request& request) const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// The router as a listener's service.
Service ServiceOf(std::shared_ptr<const Router> router);

}  // namespace tracker::http
