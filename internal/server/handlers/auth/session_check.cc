/*
 * Authenticates requests by token and checks the caller's role against the route. The guard first
 * tries TrustedRole, a plain call that reads memory alone; the coroutine Check handles the rest
 * and may ask the session or script token repository through Authenticate. Both use one map from
 * token digest to session, protected by mutex_ along with the forgotten_ counter. Code that
 * revokes a token or changes a role has to update the repository first and call Forget or
 * ForgetUser afterwards, or a parallel lookup could bring the old session back.
 */
#include "internal/server/handlers/auth/session_check.h"

#include <boost/beast/http/field.hpp>
#include <utility>

#include "internal/auth/access.h"
#include "internal/auth/token.h"
#include "internal/server/response/api/response.h"

namespace tracker::server::handlers::auth {
namespace {

using boost::asio::awaitable;

// Bounds the memory of the trusted tokens; when it is reached the stale ones
// go, and if none is stale, all of them (they are checked again on next use).
constexpr size_t kMostTrusted = 65536;

// By the system clock alone: Now() would also work out the local zone.
bool Expired(const tracker::auth::Session& session) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return session.Expires.unix_seconds <=
         std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

// A pattern without a least role is refused for every role, so a route left out of the access
// rules is closed rather than open.
bool MayCall(tracker::auth::Role role, std::string_view pattern) {
  const std::optional<tracker::auth::Role> least = tracker::auth::LeastRole(pattern);
  return least && tracker::auth::Allows(role, *least);
}

// The guard's check of a request that did not pass from memory: its token is
// not trusted, or its role is too low.
awaitable<std::optional<http::Response>> Check(std::shared_ptr<SessionCheck> session_check,
                                               const http::Request& request) {
  auto session = co_await session_check->Authenticate(request);
  if (!session) co_return response::api::Error(session.error(), 500);
  if (!*session) co_return AuthenticationRequired();
  if (!MayCall((*session)->UserRole, request.pattern)) co_return NotAllowed();
  co_return std::nullopt;
}

}  // namespace

http::Response AuthenticationRequired() {
  http::Response answer = response::api::Error({"authentication required"}, 401);
  answer.headers.set(boost::beast::http::field::www_authenticate, "Bearer");
  return answer;
}

http::Response NotAllowed() { return response::api::Error({"not allowed"}, 403); }

SessionCheck::SessionCheck(Context ctx, std::shared_ptr<repository::session::Repository> sessions,
                           std::shared_ptr<repository::token::Repository> tokens,
                           uint32_t session_days)
    : ctx_(ctx),
      sessions_(std::move(sessions)),
      tokens_(std::move(tokens)),
      session_days_(session_days) {}

std::optional<std::string_view> SessionCheck::TokenOf(const http::Request& request) {
  const auto header = request.headers->find(boost::beast::http::field::authorization);
  if (header == request.headers->end()) return std::nullopt;
  return tracker::auth::TokenFromAuthorization(
      std::string_view(header->value().data(), header->value().size()));
}

awaitable<Result<std::optional<tracker::auth::Session>>> SessionCheck::Authenticate(
    const http::Request& request) {
  const std::optional<std::string_view> token = TokenOf(request);
  if (!token) co_return std::nullopt;
  const tracker::auth::Sha256 digest = tracker::auth::Sha256Of(*token);
  uint64_t generation = 0;
  {
    // The lock covers the copy of the session as well, since Trusted returns a pointer into the
    // map. It ends before the co_awaits: a std::mutex must be unlocked by the thread that locked
    // it, and a coroutine may resume on another.
    std::lock_guard lock(mutex_);
    if (const Entry* trusted = Trusted(digest)) co_return trusted->session;
    generation = forgotten_;
  }
  Result<std::optional<tracker::auth::Session>> touched;
  // One digest serves both uses: raw as the map key, in hex for the repositories. The session
  // branch alone passes session_days_.
  if (tracker::auth::IsApiToken(*token)) {
    touched = co_await tokens_->Touch(ctx_, tracker::auth::Hex(digest));
  } else {
    touched = co_await sessions_->Touch(ctx_, tracker::auth::Hex(digest), session_days_);
  }
  if (!touched) co_return std::unexpected(touched.error());
  if (*touched) {
    std::lock_guard lock(mutex_);
    // If forgotten_ was 7 at the lookup and a Forget made it 8 during the Touch, the result may
    // predate the revocation and is not stored. The next request with this token asks the table
    // again.
    if (generation == forgotten_) Store(digest, **touched);
  }
  co_return std::move(*touched);
}

std::optional<tracker::auth::Role> SessionCheck::TrustedRole(const http::Request& request) {
  const std::optional<std::string_view> token = TokenOf(request);
  if (!token) return std::nullopt;
  const tracker::auth::Sha256 digest = tracker::auth::Sha256Of(*token);
  std::lock_guard lock(mutex_);
  const Entry* trusted = Trusted(digest);
  if (trusted == nullptr) return std::nullopt;
  return trusted->session.UserRole;
}

void SessionCheck::Remember(std::string_view token, const tracker::auth::Session& session) {
  const tracker::auth::Sha256 digest = tracker::auth::Sha256Of(token);
  std::lock_guard lock(mutex_);
  Store(digest, session);
}

void SessionCheck::Forget(std::string_view token) {
  const tracker::auth::Sha256 digest = tracker::auth::Sha256Of(token);
  std::lock_guard lock(mutex_);
  ++forgotten_;
  trusted_.erase(digest);
}

// The counter moves even when nothing is erased, since a check for this user may be under way with
// no entry yet. It also keeps parallel checks of other users out of memory, which costs them one
// more lookup.
void SessionCheck::ForgetUser(uint32_t user_id) {
  std::lock_guard lock(mutex_);
  ++forgotten_;
  std::erase_if(trusted_,
                [user_id](const auto& entry) { return entry.second.session.UserID == user_id; });
}

const SessionCheck::Entry* SessionCheck::Trusted(const tracker::auth::Sha256& digest) {
  auto found = trusted_.find(digest);
  if (found == trusted_.end()) return nullptr;
  if (Clock::now() - found->second.checked >= kTrusted || Expired(found->second.session)) {
    trusted_.erase(found);
    return nullptr;
  }
  return &found->second;
}

void SessionCheck::Store(const tracker::auth::Sha256& digest,
                         const tracker::auth::Session& session) {
  if (trusted_.size() >= kMostTrusted) {
    const Clock::time_point now = Clock::now();
    std::erase_if(trusted_,
                  [now](const auto& entry) { return now - entry.second.checked >= kTrusted; });
    // With 65536 fresh entries the sweep frees nothing, so the map is cleared and holds a single
    // entry after the insert.
    if (trusted_.size() >= kMostTrusted) trusted_.clear();
  }
  trusted_.insert_or_assign(digest, Entry{session, Clock::now()});
}

http::Guard GuardOf(std::shared_ptr<SessionCheck> session_check) {
  return {.passes =
              [session_check](const http::Request& request) {
                // A role that is too low yields false here too; Check then normally finds the
                // session still in memory and answers 403 without a table lookup.
                const std::optional<tracker::auth::Role> role = session_check->TrustedRole(request);
                return role && MayCall(*role, request.pattern);
              },
          .check = [session_check](
                       const http::Request& request) { return Check(session_check, request); }};
}

}  // namespace tracker::server::handlers::auth
