/*
 * Limits writes by charging each to a token bucket picked by session or by client address.
 * `passes` takes the token, and `check` builds the 429 answer; both hold the same buckets, so the
 * wait it reports comes from the bucket that refused.
 */
#include "internal/server/handlers/auth/write_limit.h"

#include <boost/beast/http/field.hpp>
#include <memory>
#include <string>

#include "internal/auth/token.h"
#include "internal/server/handlers/auth/session_check.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::auth {
namespace {

// The match is exact and case-sensitive; any other method counts as a read.
bool IsWrite(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Sessions are told apart by the token's digest, so the token itself is kept nowhere.
std::string BucketOf(const http::Request& request, WriteLimitKey key) {
  // A request without a token falls through to its address. The "session " and "address " prefixes
  // keep the two kinds of key apart in one table.
  if (key == WriteLimitKey::kSession) {
    if (const std::optional<std::string_view> token = SessionCheck::TokenOf(request)) {
      return "session " + tracker::auth::TokenHash(*token);
    }
  }
  return "address " + std::string(request.client_address);
}

boost::asio::awaitable<std::optional<http::Response>> TooManyRequests(
    std::shared_ptr<concurrency::TokenBuckets> buckets, WriteLimitKey key,
    const http::Request& request) {
  http::Response refused = response::api::Error({"too many requests"}, 429);
  refused.headers.set(boost::beast::http::field::retry_after,
                      std::to_string(buckets->Wait(BucketOf(request, key)).count()));
  co_return refused;
}

}  // namespace

http::Guard WriteLimitGuard(concurrency::TokenBuckets::Limits limits, WriteLimitKey key) {
  auto buckets = std::make_shared<concurrency::TokenBuckets>(limits);
  return {.passes =
              [buckets, key](const http::Request& request) {
                // The short circuit matters: a read never reaches TryTake, so it uses up no token.
                return !IsWrite(request.method) || buckets->TryTake(BucketOf(request, key));
              },
          .check =
              [buckets, key](const http::Request& request) {
                return TooManyRequests(buckets, key, request);
              }};
}

}  // namespace tracker::server::handlers::auth
