/*
 * Serves an issue's history one page at a time. The query is turned into a page of an upper id and
 * a count, with defaults for what is absent, and the repository is asked only once both are valid.
 * A client can walk back by sending the last id it received as the next `before`.
 */
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "internal/server/handlers/collaboration/collaboration.h"
#include "internal/server/request/api/request.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::collaboration {
namespace {

using boost::asio::awaitable;
using HistoryRepository = std::shared_ptr<repository::history::Repository>;
namespace api_request = server::request::api;
namespace api_response = server::response::api;

constexpr uint32_t kDefaultLimit = 50;
constexpr uint32_t kLargestLimit = 100;

// A query value of decimal digits alone as a number; nothing for any other.
std::optional<uint64_t> NumberOf(const std::string& text) {
  uint64_t number = 0;
  const char* end = text.data() + text.size();
  // For an unsigned number from_chars takes no sign and skips no blanks, so "+5" and " 5" fail.
  // "12a" stops before the end, and a value over 64 bits sets the failure.
  auto [stop, failure] = std::from_chars(text.data(), end, number);
  if (text.empty() || failure != std::errc() || stop != end) return std::nullopt;
  return number;
}

// The page the query asks for: before any entry, 50 of them, unless it says
// otherwise.
Result<repository::history::Page> PageOf(const http::Request& request) {
  // Half the unsigned range is 2^63 - 1, the largest signed 64-bit number. It serves as the
  // default and, in the check below, as the highest `before` accepted.
  repository::history::Page page{.Before = std::numeric_limits<uint64_t>::max() >> 1,
                                 .Limit = kDefaultLimit};
  if (std::optional<std::string> before = api_request::QueryValue(request, "before")) {
    std::optional<uint64_t> id = NumberOf(*before);
    // An empty or malformed value is an error, not a return to the default.
    if (!id || *id > page.Before) return Fail("before must be an entry's id");
    page.Before = *id;
  }
  if (std::optional<std::string> limit = api_request::QueryValue(request, "limit")) {
    std::optional<uint64_t> count = NumberOf(*limit);
    if (!count || *count < 1 || *count > kLargestLimit) {
      return Fail("limit must be between 1 and " + std::to_string(kLargestLimit));
    }
    // The count is between 1 and 100 by now, so the narrowing loses nothing.
    page.Limit = static_cast<uint32_t>(*count);
  }
  return page;
}

awaitable<http::Response> List(Context ctx, HistoryRepository history,
                               const http::Request& request) {
  auto issue_id = api_request::Param(request, "id");
  if (!issue_id) co_return api_response::Error(issue_id.error(), 400);
  auto page = PageOf(request);
  if (!page) co_return api_response::Error(page.error(), 400);
  auto entries = co_await history->Find(ctx, *issue_id, *page);
  if (!entries) co_return api_response::Error(entries.error(), 400);
  co_return api_response::WriteJSON(std::nullopt, 200, *entries);
}

}  // namespace

// The handler keeps its own copies of the context and the repository pointer, and passes copies on
// to each List.
void RegisterHistoryRoutes(http::Router& table, Context ctx, HistoryRepository history) {
  table.Handle("GET /api/issues/{id}/history", [ctx, history](const http::Request& request) {
    return List(ctx, history, request);
  });
}

}  // namespace tracker::server::handlers::collaboration
