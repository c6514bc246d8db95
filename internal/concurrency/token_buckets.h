#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tracker::concurrency {

// One token bucket per key: each holds at most `burst` tokens and gains `rate`
// a second; a request takes one. Keys whose bucket has filled up again are
// forgotten when room is needed, so memory stays bounded by `tracked`; past
// that a new key is refused until one fills up, which a flood of new keys
// cannot avoid. Safe for concurrent use.
class TokenBuckets {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    double rate = 20;    // tokens a second
    double burst = 100;  // tokens at most
    size_t tracked = 65536;
  };

  explicit TokenBuckets(Limits limits) : limits_(limits) {}

  // Takes a token of the key's bucket; false when it has none.
  bool TryTake(std::string_view key, Clock::time_point now = Clock::now());
  // How long until the key's bucket holds a token again, in whole seconds
  // rounded up (at least one).
  std::chrono::seconds Wait(std::string_view key, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };

  // With mutex_ held: the key's bucket refilled up to now; null when there is
  // no room to track it.
  Bucket* Refilled(std::string_view key, Clock::time_point now);
  // With mutex_ held: forgets the buckets that are full again.
  void ForgetFull(Clock::time_point now);

  const Limits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace tracker::concurrency
