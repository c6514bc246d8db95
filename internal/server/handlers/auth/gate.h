#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/auth/model.h"
#include "internal/context/context.h"
#include "internal/error/error.h"
#include "internal/repository/session/session.h"
#include "internal/server/http.h"

namespace tracker::server::handlers::auth {

// Tells whether a request carries the token of a live session. A token checked
// against the sessions table is trusted from memory for up to kTrusted, so a
// request costs no round trip for its token; each check also moves the
// session's expiry. Safe for concurrent use.
class Gate {
 public:
  // How long a checked token is trusted before the table is asked again: the
  // longest that a revocation made elsewhere takes to reach this process.
  static constexpr std::chrono::seconds kTrusted{5};

  Gate(Context ctx, std::shared_ptr<repository::session::Repository> sessions,
       uint32_t session_days);

  // The session that the request's Authorization header names, nothing when
  // it names none; an error when the table could not be asked.
  boost::asio::awaitable<Result<std::optional<tracker::auth::Session>>> Authenticate(
      const Request& request);

  // Trusts a session that was just made.
  void Remember(const std::string& token_hash, const tracker::auth::Session& session);
  // Stops trusting a token at once (after its session was removed).
  void Forget(const std::string& token_hash);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    tracker::auth::Session session;
    Clock::time_point checked;
  };

  std::optional<tracker::auth::Session> Trusted(const std::string& token_hash);
  // With mutex_ held.
  void Store(const std::string& token_hash, const tracker::auth::Session& session);

  Context ctx_;
  std::shared_ptr<repository::session::Repository> sessions_;
  const uint32_t session_days_;

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> trusted_;
  // Counts Forget calls, so that a check that was under way while a token was
  // forgotten does not trust it again.
  uint64_t forgotten_ = 0;
};

// The router's guard: 401 "authentication required" with WWW-Authenticate:
// Bearer unless the gate finds a session; 500 when the table cannot be asked.
Guard GuardOf(std::shared_ptr<Gate> gate);

// 401 in the envelope, message "authentication required", WWW-Authenticate: Bearer.
Response AuthenticationRequired();

}  // namespace tracker::server::handlers::auth
