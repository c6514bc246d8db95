/*
 * Decides whether a request carries a live session token, asking the session repository only when
 * memory has no fresh answer. Authenticate hashes the token, tries Trusted, and otherwise calls
 * Touch and stores what it finds; Remember and Forget change the same map from outside. The mutex
 * covers the map and the forgotten_ counter, and is not held while the repository is awaited.
 * GuardOf wraps this as a router check that yields a response to refuse a request and nothing to
 * let it through.
 */
#include "internal/server/handlers/auth/gate.h"

#include <boost/beast/http/field.hpp>
#include <utility>

#include "internal/auth/token.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::auth {
namespace {

using boost::asio::awaitable;

// Bounds the memory of the trusted tokens; when it is reached the stale ones
// go, and if none is stale, all of them (they are checked again on next use).
constexpr size_t kMostTrusted = 65536;

// The expiry second itself counts as expired: with Expires at 1000, a session is live at 999 and
// dead at 1000.
bool Expired(const tracker::auth::Session& session) {
  return session.Expires.unix_seconds <= Now().unix_seconds;
}

// A coroutine of its own rather than a coroutine lambda: its frame owns the gate.
awaitable<std::optional<Response>> Admit(std::shared_ptr<Gate> gate, const Request& request) {
  auto session = co_await gate->Authenticate(request);
  if (!session) co_return response::api::Error(session.error(), 500);
  if (!*session) co_return AuthenticationRequired();
  co_return std::nullopt;
}

}  // namespace

Response AuthenticationRequired() {
  Response answer = response::api::Error({"authentication required"}, 401);
  answer.headers.set(boost::beast::http::field::www_authenticate, "Bearer");
  return answer;
}

Gate::Gate(Context ctx, std::shared_ptr<repository::session::Repository> sessions,
           uint32_t session_days)
    : ctx_(ctx), sessions_(std::move(sessions)), session_days_(session_days) {}

awaitable<Result<std::optional<tracker::auth::Session>>> Gate::Authenticate(
    const Request& request) {
  const auto header = request.headers->find(boost::beast::http::field::authorization);
  if (header == request.headers->end()) co_return std::nullopt;
  const std::optional<std::string_view> token = tracker::auth::TokenFromAuthorization(
      std::string_view(header->value().data(), header->value().size()));
  if (!token) co_return std::nullopt;
  std::string token_hash = tracker::auth::TokenHash(*token);
  if (std::optional<tracker::auth::Session> trusted = Trusted(token_hash)) co_return trusted;

  // Read before the lookup to notice a Forget that runs during it. If 4 is read here and Forget
  // makes it 5 while Touch is under way, the session found may already be revoked, so it is not
  // stored, though this request still gets it.
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = forgotten_;
  }
  auto touched = co_await sessions_->Touch(ctx_, token_hash, session_days_);
  if (!touched) co_return std::unexpected(touched.error());
  if (*touched) {
    std::lock_guard lock(mutex_);
    if (generation == forgotten_) Store(token_hash, **touched);
  }
  co_return std::move(*touched);
}

void Gate::Remember(const std::string& token_hash, const tracker::auth::Session& session) {
  std::lock_guard lock(mutex_);
  Store(token_hash, session);
}

void Gate::Forget(const std::string& token_hash) {
  std::lock_guard lock(mutex_);
  ++forgotten_;
  trusted_.erase(token_hash);
}

std::optional<tracker::auth::Session> Gate::Trusted(const std::string& token_hash) {
  std::lock_guard lock(mutex_);
  auto found = trusted_.find(token_hash);
  if (found == trusted_.end()) return std::nullopt;
  // A hit does not renew the checked time, so even a busy token goes back to the table after 5 s:
  // stored at 10.0, it is trusted at 14.9 and dropped at 15.0.
  if (Clock::now() - found->second.checked >= kTrusted || Expired(found->second.session)) {
    trusted_.erase(found);
    return std::nullopt;
  }
  return found->second.session;
}

void Gate::Store(const std::string& token_hash, const tracker::auth::Session& session) {
  if (trusted_.size() >= kMostTrusted) {
    const Clock::time_point now = Clock::now();
    std::erase_if(trusted_,
                  [now](const auto& entry) { return now - entry.second.checked >= kTrusted; });
    if (trusted_.size() >= kMostTrusted) trusted_.clear();
  }
  trusted_.insert_or_assign(token_hash, Entry{session, Clock::now()});
}

Guard GuardOf(std::shared_ptr<Gate> gate) {
  return [gate](const Request& request) { return Admit(gate, request); };
}

}  // namespace tracker::server::handlers::auth
