#include "internal/timestamp/timestamp.h"

#include <stdlib.h>
#include <time.h>

#include <array>
#include <limits>
#include <memory>

namespace tracker {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosecondsPerSecond = 1000000000;
// 0000-01-01T00:00:00 and 9999-12-31T23:59:59 as seconds since the epoch.
constexpr int64_t kFirstWritableSecond = -62167219200;
constexpr int64_t kLastWritableSecond = 253402300799;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date `days` after 1970-01-01 (H. Hinnant's algorithm).
CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t march_month = (5 * day_of_year + 2) / 153;  // 0 is March
  const auto day = static_cast<unsigned>(day_of_year - (153 * march_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(march_month < 10 ? march_month + 3 : march_month - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Writes `value` as `width` decimal digits at `to`; returns the end.
char* WriteDigits(char* to, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    to[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return to + width;
}

// "." and the fraction without trailing zeros; nothing for a zero fraction.
char* WriteFraction(char* to, int64_t nanoseconds) {
  if (nanoseconds == 0) return to;
  int width = 9;
  while (nanoseconds % 10 == 0) {
    nanoseconds /= 10;
    --width;
  }
  *to++ = '.';
  return WriteDigits(to, nanoseconds, width);
}

// Z for UTC, else the sign and the offset in whole minutes as hh:mm.
char* WriteZone(char* to, int32_t offset_seconds) {
  if (offset_seconds == 0) {
    *to++ = 'Z';
    return to;
  }
  int32_t minutes = offset_seconds / 60;
  *to++ = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  to = WriteDigits(to, minutes / 60, 2);
  *to++ = ':';
  return WriteDigits(to, minutes % 60, 2);
}

int32_t OffsetFromLibrary(int64_t unix_seconds) {
  const auto seconds = static_cast<time_t>(unix_seconds);
  struct tm local {};
  return localtime_r(&seconds, &local) != nullptr ? static_cast<int32_t>(local.tm_gmtoff) : 0;
}

// The local zone's offset at an instant. The C library answers under one
// process-wide lock, which rows converted on many threads would queue on, so
// each thread keeps the days it asked about: zones change their offset a few
// times a year and never twice within an hour, so a day whose hours all start
// with one offset, and whose last second has it too, has it throughout. The
// days sit in a small table indexed by day number, which a list of rows spread
// over a year finds again in the processor's cache; a day with a change asks
// the library for each instant.
class ZoneOffsets {
 public:
  int32_t At(int64_t unix_seconds) {
    FollowTz();
    if (unix_seconds < -kCachedRange || unix_seconds > kCachedRange) {
      return OffsetFromLibrary(unix_seconds);
    }
    int64_t day = unix_seconds / kSecondsPerDay;
    if (day * kSecondsPerDay > unix_seconds) --day;
    if (!known_) known_ = std::make_unique<KnownDays>();
    KnownDay& known = (*known_)[static_cast<uint64_t>(day) % kKnownDays];
    if (known.day != day) known = {static_cast<int32_t>(day), DayOffset(day)};
    return known.offset != kChanges ? known.offset : OffsetFromLibrary(unix_seconds);
  }

 private:
  static constexpr int64_t kSecondsPerHour = 3600;
  static constexpr int64_t kCachedRange = int64_t{1} << 40;  // about 35000 years either way
  static constexpr size_t kKnownDays = 1024;                 // 8 KiB, 2.8 years
  static constexpr int32_t kChanges = std::numeric_limits<int32_t>::min();  // no real offset

  struct KnownDay {
    int32_t day = std::numeric_limits<int32_t>::min();  // no day in the cached range
    int32_t offset = 0;
  };
  using KnownDays = std::array<KnownDay, kKnownDays>;

  // The offset the whole day has, or kChanges.
  static int32_t DayOffset(int64_t day) {
    const int64_t start = day * kSecondsPerDay;
    const int32_t first = OffsetFromLibrary(start);
    for (int64_t hour = 1; hour < 24; ++hour) {
      if (OffsetFromLibrary(start + hour * kSecondsPerHour) != first) return kChanges;
    }
    return OffsetFromLibrary(start + kSecondsPerDay - 1) == first ? first : kChanges;
  }

  // The C library reads TZ once; a TZ set since then is loaded here.
  void FollowTz() {
    const char* tz = getenv("TZ");
    const bool same = has_tz_state_ && (tz == nullptr ? !tz_set_ : tz_set_ && tz_ == tz);
    if (same) return;
    tzset();
    has_tz_state_ = true;
    tz_set_ = tz != nullptr;
    tz_ = tz == nullptr ? "" : tz;
    known_.reset();
  }

  bool has_tz_state_ = false;
  bool tz_set_ = false;
  std::string tz_;
  std::unique_ptr<KnownDays> known_;  // made at the first conversion
};

}  // namespace

Timestamp InLocalZone(int64_t unix_seconds, uint32_t nanoseconds) {
  thread_local ZoneOffsets zone_offsets;
  return {unix_seconds, nanoseconds, zone_offsets.At(unix_seconds)};
}

Timestamp Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return InLocalZone(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

bool AppendRfc3339(std::string& out, const Timestamp& t) {
  const int64_t offset = t.utc_offset_seconds;
  if (offset <= -kSecondsPerDay || offset >= kSecondsPerDay) return false;
  // Checked before adding anything, so the sums below cannot overflow.
  if (t.unix_seconds < kFirstWritableSecond - 2 * kSecondsPerDay ||
      t.unix_seconds > kLastWritableSecond + 2 * kSecondsPerDay) {
    return false;
  }
  const int64_t local_seconds = t.unix_seconds + t.nanoseconds / kNanosecondsPerSecond + offset;
  if (local_seconds < kFirstWritableSecond || local_seconds > kLastWritableSecond) return false;

  int64_t days = local_seconds / kSecondsPerDay;
  int64_t second_of_day = local_seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);

  char text[40];  // 2024-02-29T12:34:56.123456789+03:00 is 35 characters
  char* to = WriteDigits(text, date.year, 4);
  *to++ = '-';
  to = WriteDigits(to, date.month, 2);
  *to++ = '-';
  to = WriteDigits(to, date.day, 2);
  *to++ = 'T';
  to = WriteDigits(to, second_of_day / 3600, 2);
  *to++ = ':';
  to = WriteDigits(to, second_of_day / 60 % 60, 2);
  *to++ = ':';
  to = WriteDigits(to, second_of_day % 60, 2);
  to = WriteFraction(to, t.nanoseconds % kNanosecondsPerSecond);
  to = WriteZone(to, t.utc_offset_seconds);
  out.append(text, static_cast<size_t>(to - text));
  return true;
}

Result<std::string> FormatRfc3339(const Timestamp& t) {
  std::string text;
  if (!AppendRfc3339(text, t)) return Fail("timestamp outside of the years 0 to 9999");
  return text;
}

}  // namespace tracker
