/*
 * Limits sign-in tries by putting a pending mark on up to two records, one for the login and one
 * for the address. Admit checks both records and marks them under one lock, then hands out an
 * Attempt that answers for the marks. Ending the Attempt, through a result or its destructor,
 * takes the marks back and may add a failure time. A record left with nothing to count at that
 * point is dropped.
 */
#include "internal/server/handlers/auth/throttle.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "internal/auth/token.h"

namespace tracker::server::handlers::auth {
namespace {

using std::chrono::seconds;

// Drops the failures that have left the window.
void Expire(std::deque<Throttle::Clock::time_point>& failures, Throttle::Clock::time_point since) {
  while (!failures.empty() && failures.front() <= since) failures.pop_front();
}

}  // namespace

Throttle::Attempt::Attempt(Throttle* throttle, std::string login_key, std::string address,
                           bool login_tracked, bool address_tracked)
    : throttle_(throttle),
      login_key_(std::move(login_key)),
      address_(std::move(address)),
      login_tracked_(login_tracked),
      address_tracked_(address_tracked) {}

// Nulling the source leaves one owner; otherwise the destructor of the moved-from Attempt would
// lower the pending counts a second time.
Throttle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      login_key_(std::move(other.login_key_)),
      address_(std::move(other.address_)),
      login_tracked_(other.login_tracked_),
      address_tracked_(other.address_tracked_) {}

Throttle::Attempt::~Attempt() { End(Outcome::kUnchecked); }

void Throttle::Attempt::Failed() { End(Outcome::kFailed); }

void Throttle::Attempt::Succeeded() { End(Outcome::kSucceeded); }

void Throttle::Attempt::End(Outcome outcome) {
  if (throttle_ == nullptr) return;
  // Cleared before the call, so the destructor that runs after Failed or Succeeded finds null and
  // ends nothing twice.
  std::exchange(throttle_, nullptr)->End(*this, outcome);
}

std::variant<Throttle::Attempt, seconds> Throttle::Admit(std::string_view login,
                                                         std::string_view address) {
  // Keyed by a digest: a login may be megabytes long.
  std::string login_key = tracker::auth::Sha256Hex(login);
  std::string address_key(address);
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  // Both limits must allow the attempt, so the longer wait counts: 20 s for the login and 1 s for
  // the address give 20 s.
  const seconds wait = std::max(Wait(logins_, login_key, limits_.per_login, now),
                                Wait(addresses_, address_key, limits_.per_address, now));
  // A refused attempt reserves nothing, so asking again during the wait does not lengthen it.
  if (wait > seconds::zero()) return wait;
  const bool login_tracked = Reserve(logins_, login_key, now);
  const bool address_tracked = Reserve(addresses_, address_key, now);
  return Attempt(this, std::move(login_key), std::move(address_key), login_tracked,
                 address_tracked);
}

seconds Throttle::Wait(Records& records, const std::string& key, size_t limit,
                       Clock::time_point now) {
  auto found = records.find(key);
  if (found == records.end()) return seconds::zero();
  Record& record = found->second;
  Expire(record.failures, now - limits_.window);
  if (record.failures.size() + record.pending < limit) return seconds::zero();
  // Attempts under way end soon; failures leave the window one by one. The
  // failures kept are the latest `limit`, so the oldest of them is the next to go
  // when they alone fill the limit.
  if (record.failures.size() < limit) return seconds(1);
  // With a window of 900 s and the oldest failure 880.4 s old, 19.6 s are left, rounded up to 20
  // so that the failure has expired when the wait is over.
  const auto left = record.failures.front() + limits_.window - now;
  return std::max(seconds(1), std::chrono::ceil<seconds>(left));
}

bool Throttle::Reserve(Records& records, const std::string& key, Clock::time_point now) {
  auto found = records.find(key);
  // Only a new key at the cap pays for a sweep of the whole map. Records with an attempt under way
  // survive it, since Release must still find them.
  if (found == records.end() && records.size() >= limits_.tracked) {
    for (auto entry = records.begin(); entry != records.end();) {
      Expire(entry->second.failures, now - limits_.window);
      const bool idle = entry->second.pending == 0 && entry->second.failures.empty();
      entry = idle ? records.erase(entry) : std::next(entry);
    }
    if (records.size() >= limits_.tracked) return false;
  }
  ++records[key].pending;
  return true;
}

void Throttle::Release(Records& records, const std::string& key, bool failed, bool forget,
                       size_t limit, Clock::time_point now) {
  auto found = records.find(key);
  if (found == records.end()) return;
  Record& record = found->second;
  --record.pending;
  if (forget) record.failures.clear();
  if (failed) {
    record.failures.push_back(now);
    if (record.failures.size() > limit) record.failures.pop_front();
  }
  if (record.pending == 0 && record.failures.empty()) records.erase(found);
}

void Throttle::End(const Attempt& attempt, Attempt::Outcome outcome) {
  const bool failed = outcome == Attempt::Outcome::kFailed;
  const bool succeeded = outcome == Attempt::Outcome::kSucceeded;
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  if (attempt.login_tracked_) {
    Release(logins_, attempt.login_key_, failed, succeeded, limits_.per_login, now);
  }
  if (attempt.address_tracked_) {
    // Success leaves the address's failures in place, or one valid login would let a client reset
    // its count while trying others.
    Release(addresses_, attempt.address_, failed, false, limits_.per_address, now);
  }
}

}  // namespace tracker::server::handlers::auth
