// The route table of the service with handlers that name their pattern, fed
// any method and target. Cleaning gives a clean path and is idempotent; every
// answer comes from a handler or is the router's 301; following its redirects
// reaches a handler within two hops; HEAD picks the route GET picks; a route
// with {id} always sees a non-empty id, and other routes see no path value.
#include "internal/http/router.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/targets/require.h"
#include "internal/http/url.h"

namespace tracker::http {
namespace {

namespace asio = boost::asio;

constexpr std::array<std::string_view, 16> kPatterns = {
    "/",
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
};

constexpr std::array<std::string_view, 7> kMethods = {"GET",    "HEAD",  "POST",   "PUT",
                                                      "DELETE", "PATCH", "OPTIONS"};

constexpr std::string_view kRouteHeader = "X-Route";

Handler Named(std::string_view pattern) {
  return [pattern](const Request& request) -> asio::awaitable<Response> {
    const bool takes_id = pattern.find("{id}") != std::string_view::npos;
    if (takes_id) {
      FUZZ_REQUIRE(request.path_values.size() == 1 && !request.PathValue("id").empty());
    } else {
      FUZZ_REQUIRE(request.path_values.empty());
    }
    Response answer;
    answer.headers.set(kRouteHeader, pattern);
    co_return answer;
  };
}

const Router& Routes() {
  static const Router* routes = [] {
    auto* table = new Router();
    for (std::string_view pattern : kPatterns) table->Handle(pattern, Named(pattern));
    return table;
  }();
  return *routes;
}

Response Serve(std::string_view method, std::string_view target) {
  static asio::io_context io;
  const size_t mark = target.find('?');
  Request request{
      .method = method,
      .target = target,
      .path = target.substr(0, mark),
      .query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1),
      .has_query = mark != std::string_view::npos,
  };
  std::optional<Response> answer;
  asio::co_spawn(io, Routes().Serve(request), [&](std::exception_ptr error, Response served) {
    FUZZ_REQUIRE(!error);
    answer = std::move(served);
  });
  io.restart();
  io.run();
  FUZZ_REQUIRE(answer.has_value());
  return std::move(*answer);
}

std::string RouteOf(const Response& answer) { return std::string(answer.headers[kRouteHeader]); }

// The pattern of the handler that finally answers, redirects followed.
std::string FinalRoute(std::string_view method, std::string target) {
  for (int hops = 0;; ++hops) {
    FUZZ_REQUIRE(hops <= 2);
    const Response answer = Serve(method, target);
    if (answer.headers.count(kRouteHeader) > 0) return RouteOf(answer);
    FUZZ_REQUIRE(answer.status == 301);
    target = std::string(answer.headers["Location"]);
    FUZZ_REQUIRE(target.starts_with('/'));
  }
}

}  // namespace
}  // namespace tracker::http

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tracker::http;
  FuzzedDataProvider input(data, size);
  const size_t choice = input.ConsumeIntegralInRange<size_t>(0, kMethods.size());
  const std::string method =
      choice < kMethods.size() ? std::string(kMethods[choice]) : input.ConsumeRandomLengthString(8);
  std::string target = input.ConsumeRemainingBytesAsString();
  if (!target.starts_with('/')) target.insert(0, 1, '/');  // as the listener hands it over

  const std::string_view path = std::string_view(target).substr(0, target.find('?'));
  const std::string cleaned = CleanPath(path);
  FUZZ_REQUIRE(IsCleanPath(cleaned));
  FUZZ_REQUIRE(CleanPath(cleaned) == cleaned);

  const std::string route = FinalRoute(method, target);
  if (method == "HEAD") FUZZ_REQUIRE(route == FinalRoute("GET", target));
  return 0;
}
