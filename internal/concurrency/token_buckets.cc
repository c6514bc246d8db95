/*
 * Keeps a token count and a time per key and works out the refill only when the key is used, so no
 * timer runs. Both public calls go through Refilled under the mutex, which also guards the pointer
 * it returns.
 */
#include "internal/concurrency/token_buckets.h"

#include <algorithm>
#include <cmath>

namespace tracker::concurrency {

bool TokenBuckets::TryTake(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Bucket* bucket = Refilled(key, now);
  if (bucket == nullptr || bucket->tokens < 1) return false;
  bucket->tokens -= 1;
  return true;
}

std::chrono::seconds TokenBuckets::Wait(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const Bucket* bucket = Refilled(key, now);
  // At a rate of 0.25, an empty bucket lacks 1 token and waits 4 seconds; with 0.75 tokens it
  // lacks 0.25 and waits 1. An untracked key counts as empty.
  const double missing = bucket == nullptr ? 1 : std::max(0.0, 1 - bucket->tokens);
  const auto seconds = static_cast<long>(std::ceil(missing / limits_.rate));
  return std::chrono::seconds(std::max(1L, seconds));
}

TokenBuckets::Bucket* TokenBuckets::Refilled(std::string_view key, Clock::time_point now) {
  auto found = buckets_.find(std::string(key));
  if (found == buckets_.end()) {
    if (buckets_.size() >= limits_.tracked) ForgetFull(now);
    if (buckets_.size() >= limits_.tracked) return nullptr;
    found = buckets_.emplace(std::string(key), Bucket{limits_.burst, now}).first;
  }
  Bucket& bucket = found->second;
  // An earlier time, as from a racing caller, changes nothing.
  if (now > bucket.updated) {
    const double gained =
        std::chrono::duration<double>(now - bucket.updated).count() * limits_.rate;
    bucket.tokens = std::min(limits_.burst, bucket.tokens + gained);
    bucket.updated = now;
  }
  return &bucket;
}

void TokenBuckets::ForgetFull(Clock::time_point now) {
  std::erase_if(buckets_, [&](const auto& entry) {
    const Bucket& bucket = entry.second;
    const double gained =
        std::chrono::duration<double>(now - bucket.updated).count() * limits_.rate;
    // A full bucket can go without loss, since a new key starts with the full burst too.
    return bucket.tokens + gained >= limits_.burst;
  });
}

}  // namespace tracker::concurrency
