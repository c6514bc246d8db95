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

namespace tracker::server::handlers::auth {

// Tells whether a request carries the token of a live session. A token checked
// against the sessions table is trusted from memory for up to kTrusted, so a
// request costs no round trip for its token; each check also moves the
// session's expiry. Safe for concurrent use.
class SessionCheck {
 public:
  // How long a checked token is trusted before the table is asked again: the
  // longest that a revocation made elsewhere takes to reach this process.
  static constexpr std::chrono::seconds kTrusted{5};

  SessionCheck(Context ctx, std::shared_ptr<repository::session::Repository> sessions,
               uint32_t session_days);

  // The token that the request's Authorization header carries, if any.
  static std::optional<std::string_view> TokenOf(const http::Request& request);

  // The session that the request's Authorization header names, nothing when
  // it names none; an error when the table could not be asked.
  boost::asio::awaitable<Result<std::optional<tracker::auth::Session>>> Authenticate(
      const http::Request& request);
  // Whether the request's token is trusted from memory right now: the check
  // of nearly every request, made without a coroutine.
  bool Trusts(const http::Request& request);

  // Trusts the session of a token that was just made.
  void Remember(std::string_view token, const tracker::auth::Session& session);
  // Stops trusting a token at once (after its session was removed).
  void Forget(std::string_view token);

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
  const uint32_t session_days_;

  std::mutex mutex_;
  std::unordered_map<tracker::auth::Sha256, Entry, DigestHash> trusted_;
  // Counts Forget calls, so that a check that was under way while a token was
  // forgotten does not trust it again.
  uint64_t forgotten_ = 0;
};

// The router's guard: 401 "authentication required" with WWW-Authenticate:
// Bearer unless the check finds a session; 500 when the table cannot be asked.
http::Guard GuardOf(std::shared_ptr<SessionCheck> session_check);

// 401 in the envelope, message "authentication required", WWW-Authenticate: Bearer.
http::Response AuthenticationRequired();

}  // namespace tracker::server::handlers::auth
