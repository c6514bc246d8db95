/*
 * Tests the written form of fixed instants, the refusal of unwritable ones, and the local offset
 * under several zones. The zone tests change TZ, which the whole process shares, so they do it
 * through a guard that restores it. Offsets are kept per thread between calls, which is why these
 * tests ask repeatedly and in mixed order.
 */
#include "internal/timestamp/timestamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace tracker {
namespace {

struct FormatCase {
  Timestamp in;
  const char* want;
};

TEST(FormatRfc3339, WritesDateTimeFractionAndZone) {
  // Nanoseconds count forward from the second, also before the epoch: -1 s and 500000000 ns is
  // half a second before 1970. A fraction loses its trailing zeros but not its leading ones:
  // 500000 ns is .000500000 and becomes .0005.
  const FormatCase cases[] = {
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{1709210096, 0, 0}, "2024-02-29T12:34:56Z"},
      {{1709210096, 120000000, 0}, "2024-02-29T12:34:56.12Z"},
      {{1709210096, 1, 0}, "2024-02-29T12:34:56.000000001Z"},
      {{1709210096, 123456789, 0}, "2024-02-29T12:34:56.123456789Z"},
      {{1709210096, 500000, 0}, "2024-02-29T12:34:56.0005Z"},
      {{-1, 500000000, 0}, "1969-12-31T23:59:59.5Z"},
      {{1709210096, 0, 3 * 3600}, "2024-02-29T15:34:56+03:00"},
      {{1709210096, 0, -(5 * 3600 + 30 * 60)}, "2024-02-29T07:04:56-05:30"},
      {{1709210096, 0, 45}, "2024-02-29T12:35:41+00:00"},  // seconds of an offset are not shown
      {{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z"},
      {{253402300799 + 3600, 0, -3600}, "9999-12-31T23:59:59-01:00"},
  };
  for (const auto& c : cases) {
    auto got = FormatRfc3339(c.in);
    // Stops the test here on a failure, as the next line reads the value.
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FormatRfc3339, FailsOutsideYearsZeroTo9999) {
  // The INT64 limits must be refused before an offset is added, because signed overflow is
  // undefined. The full-day offset is refused although its instant, the epoch, is writable.
  const Timestamp cases[] = {
      {253402300800, 0, 0},      // 10000-01-01T00:00:00Z
      {253402300799, 0, 3600},   // the offset moves it into 10000
      {-62167219201, 0, 0},      // -0001-12-31T23:59:59Z
      {-62167219200, 0, -3600},  // the offset moves it into year -1
      {INT64_MAX, 0, 0},        {INT64_MIN, 0, 0},
      {0, 0, 24 * 3600},  // no zone is a day away from UTC
  };
  for (const auto& t : cases) {
    EXPECT_FALSE(FormatRfc3339(t).has_value()) << t.unix_seconds << " " << t.utc_offset_seconds;
    // Text put in beforehand shows that a failure neither clears the string nor leaves half a
    // timestamp in it.
    std::string out = "kept";
    EXPECT_FALSE(AppendRfc3339(out, t));
    EXPECT_EQ(out, "kept");
  }
}

// Sets TZ for one test and puts the previous value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    if (const char* old = getenv("TZ")) saved_ = old;
    Set(tz);
  }
  // An unset TZ is unset again, since an empty value is not the same as none.
  ~ScopedTz() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  void Set(const char* tz) { setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> saved_;
};

TEST(InLocalZone, HonoursTzAlsoWhenItChanges) {
  struct ZoneCase {
    const char* tz;
    int32_t offset;
  };
  // POSIX zone strings count west as positive, so "XST-3" is three hours ahead of UTC. The instant
  // stays the same in each round, so an offset remembered from the previous zone would show.
  const ZoneCase cases[] = {{"UTC0", 0},
                            {"XST-3", 3 * 3600},
                            {"YST5", -5 * 3600},
                            {"ZST-5:30", 5 * 3600 + 30 * 60},
                            {"UTC0", 0}};
  ScopedTz scoped("UTC0");
  for (const auto& c : cases) {
    scoped.Set(c.tz);
    const Timestamp t = InLocalZone(1709210096, 7);
    EXPECT_EQ(t.unix_seconds, 1709210096);
    EXPECT_EQ(t.nanoseconds, 7u);
    EXPECT_EQ(t.utc_offset_seconds, c.offset) << c.tz;
  }
}

TEST(InLocalZone, FollowsAnOffsetChangeWithinAnHour) {
  // Summer time starts at 2024-03-30T20:30:00Z, half way through an hour.
  ScopedTz scoped("IST-5:30IDT,M3.5.0,M10.5.0");
  // 02:00 on 31 March at +05:30, the last Sunday of the month.
  constexpr int64_t kChange = 1711830600;
  constexpr int32_t kWinter = 5 * 3600 + 30 * 60;
  constexpr int32_t kSummer = kWinter + 3600;
  constexpr int64_t kDay = 86400;
  // Instants up to an hour either side share one UTC day with two offsets; those a day away have
  // one offset throughout. Coming back to kChange - 1 checks that earlier answers do not leak into
  // later ones.
  const int64_t instants[] = {kChange - 1,    kChange,        kChange - 1800, kChange + 1799,
                              kChange - 1,    kChange - 3600, kChange + 3600, kChange,
                              kChange - kDay, kChange + kDay, kChange - 1};
  for (int64_t instant : instants) {
    EXPECT_EQ(InLocalZone(instant, 0).utc_offset_seconds, instant < kChange ? kWinter : kSummer)
        << instant;
  }
}

TEST(Now, IsTheCurrentTime) {
  const time_t before = time(nullptr);
  const Timestamp now = Now();
  const time_t after = time(nullptr);
  EXPECT_GE(now.unix_seconds, before);
  EXPECT_LE(now.unix_seconds, after);
  // A full second belongs in unix_seconds, so the fraction stays below it.
  EXPECT_LT(now.nanoseconds, 1000000000u);
}

}  // namespace
}  // namespace tracker
