#include "internal/concurrency/token_buckets.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tracker::concurrency {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBuckets::Clock;

TEST(TokenBucketsTest, BurstThenRate) {
  TokenBuckets buckets({.rate = 20, .burst = 100});
  const Clock::time_point start = Clock::now();
  int taken = 0;
  while (buckets.TryTake("a", start)) ++taken;
  EXPECT_EQ(taken, 100);
  EXPECT_EQ(buckets.Wait("a", start), 1s);
  // A second later twenty more, and no more than that.
  taken = 0;
  while (buckets.TryTake("a", start + 1s)) ++taken;
  EXPECT_EQ(taken, 20);
  // An hour of rest fills the bucket to its burst, not beyond.
  taken = 0;
  while (buckets.TryTake("a", start + 1h)) ++taken;
  EXPECT_EQ(taken, 100);
}

TEST(TokenBucketsTest, KeysAreApart) {
  TokenBuckets buckets({.rate = 1, .burst = 2});
  const Clock::time_point now = Clock::now();
  EXPECT_TRUE(buckets.TryTake("a", now));
  EXPECT_TRUE(buckets.TryTake("a", now));
  EXPECT_FALSE(buckets.TryTake("a", now));
  EXPECT_TRUE(buckets.TryTake("b", now));
}

TEST(TokenBucketsTest, WaitRoundsUpToWholeSeconds) {
  TokenBuckets buckets({.rate = 0.25, .burst = 1});
  const Clock::time_point now = Clock::now();
  EXPECT_TRUE(buckets.TryTake("a", now));
  EXPECT_EQ(buckets.Wait("a", now), 4s);
  EXPECT_EQ(buckets.Wait("a", now + 3s), 1s);
  EXPECT_TRUE(buckets.TryTake("a", now + 4s));
}

TEST(TokenBucketsTest, TrackedKeysAreBounded) {
  TokenBuckets buckets({.rate = 1, .burst = 1, .tracked = 2});
  const Clock::time_point now = Clock::now();
  EXPECT_TRUE(buckets.TryTake("a", now));
  EXPECT_TRUE(buckets.TryTake("b", now));
  // Both buckets are empty: a third key has no room.
  EXPECT_FALSE(buckets.TryTake("c", now));
  // Once they have filled up again they are forgotten for it.
  EXPECT_TRUE(buckets.TryTake("c", now + 1s));
}

}  // namespace
}  // namespace tracker::concurrency
