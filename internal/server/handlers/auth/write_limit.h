#pragma once

#include "internal/concurrency/token_buckets.h"
#include "internal/http/http.h"

namespace tracker::server::handlers::auth {

// Whose writes share one bucket: a session's (by its token) with sign-in
// required, else a client address's.
enum class WriteLimitKey { kSession, kAddress };

// The router's guard that limits writes (POST, PUT, PATCH, DELETE) with one
// token bucket per key; reads always pass. A write beyond the limit is
// refused before its handler runs: 429 "too many requests" in the envelope,
// with Retry-After.
http::Guard WriteLimitGuard(concurrency::TokenBuckets::Limits limits, WriteLimitKey key);

}  // namespace tracker::server::handlers::auth
