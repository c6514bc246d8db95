#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/auth/model.h"
#include "internal/auth/token.h"
#include "internal/context/context.h"
#include "internal/error/error.h"
#include "internal/http/http.h"
#include "internal/repository/session/session.h"
#include "internal/repository/token/token.h"

namespace tracker::server::handlers::auth {

// Tells whether a request carries the token of a live session, or of a live
// token for scripts (which starts with auth::kApiTokenPrefix). A token checked
// against its table is trusted from memory for up to kTrusted, so a request
// costs no round trip for its token; each check of a session's token also
// moves its expiry. Safe for concurrent use.
class SessionCheck {
 public:
  // How long a checked token is trusted before the table is asked again: the
  // longest that a revocation made elsewhere takes to reach this process.
  static constexpr std::chrono::seconds kTrusted{5};

  SessionCheck(Context ctx, std::shared_ptr<repository::session::Repository> sessions,
               std::shared_ptr<repository::token::Repository> tokens, uint32_t session_days);

  // The token that the request's Authorization header carries, if any.
  static std::optional<std::string_view> TokenOf(const http::Request& request);

  // The session that the request's Authorization header names, nothing when
  // it names none; an error when the table could not be asked.
  boost::asio::awaitable<Result<std::optional<tracker::auth::Session>>> Authenticate(
      const http::Request& request);
  // The role of the request's token when it is trusted from memory right
  // now: the check of nearly every request, made without a coroutine.
  std::optional<tracker::auth::Role> TrustedRole(const http::Request& request);

  // Trusts the session of a token that was just made.
  void Remember(std::string_view token, const tracker::auth::Session& session);
  // Stops trusting a token at once (after its session was removed).
  void Forget(std::string_view token);
  // Stops trusting every token of the user at once (after their sessions or
  // tokens were removed, or their role changed).
  void ForgetUser(uint32_t user_id);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    tracker::auth::Session session;
    Clock::time_point checked;
  };
  // A digest is random already: its first bytes are a good hash.
  struct DigestHash {
    size_t operator()(const tracker::auth::Sha256& digest) const {
      size_t value = 0;
      std::memcpy(&value, digest.data(), sizeof value);
      return value;
    }
  };

  // With mutex_ held: the trusted entry, or null (a stale one is dropped).
  const Entry* Trusted(const tracker::auth::Sha256& digest);
  void Store(const tracker::auth::Sha256& digest, const tracker::auth::Session& session);

  Context ctx_;
  std::shared_ptr<repository::session::Repository> sessions_;
  std::shared_ptr<repository::token::Repository> tokens_;
  const uint32_t session_days_;

  std::mutex mutex_;
  std::unordered_map<tracker::auth::Sha256, Entry, DigestHash> trusted_;
  // Counts Forget calls, so that a check that was under way while a token was
  // forgotten does not trust it again.
  uint64_t forgotten_ = 0;
};

// The router's guard: 401 "authentication required" with WWW-Authenticate:
// Bearer unless the check finds a session; 403 "not allowed" when the
// session's role is below the route's least role (auth::LeastRole), or the
// route has none; 500 when the table cannot be asked.
http::Guard GuardOf(std::shared_ptr<SessionCheck> session_check);

// 401 in the envelope, message "authentication required", WWW-Authenticate: Bearer.
http::Response AuthenticationRequired();

// 403 in the envelope, message "not allowed".
http::Response NotAllowed();

}  // namespace tracker::server::handlers::auth
