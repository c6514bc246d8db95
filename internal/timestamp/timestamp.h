#pragma once

#include <cstdint>
#include <string>

#include "internal/error/error.h"

namespace tracker {

// An instant together with the zone offset it is shown in.
struct Timestamp {
  int64_t unix_seconds = 0;        // seconds since 1970-01-01T00:00:00Z
  uint32_t nanoseconds = 0;        // 0 to 999999999
  int32_t utc_offset_seconds = 0;  // 0 is shown as Z

  bool operator==(const Timestamp&) const = default;
};

// The current time in the process's local zone (TZ honoured).
Timestamp Now();

// The instant in the process's local zone (TZ honoured).
Timestamp InLocalZone(int64_t unix_seconds, uint32_t nanoseconds);

// RFC 3339 with up to nine fraction digits, trailing zeros (and the point) dropped,
// Z or +hh:mm. Fails for a year outside 0..9999.
Result<std::string> FormatRfc3339(const Timestamp& t);

// FormatRfc3339 appended to `out`, without quotes. False (and `out` unchanged)
// when the instant cannot be written.
bool AppendRfc3339(std::string& out, const Timestamp& t);

}  // namespace tracker
