#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tracker::server {

// One satisfiable byte range of a representation; `length` is at least 1.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;

  bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a representation of a given size.
struct RangeRequest {
  enum class Kind {
    kWhole,          // no usable range: send the whole representation (200)
    kPartial,        // send `ranges` (206)
    kUnsatisfiable,  // no range overlaps the representation (416, "bytes */size")
    kInvalid,        // a malformed byte range (416)
  };
  Kind kind = Kind::kWhole;
  std::vector<ByteRange> ranges;  // in the order asked, for kPartial only
};

// Reads a Range header value such as "bytes=0-99,-500". Other units are
// ignored, ranges past the end are cut at the end, and ranges beyond the
// size are skipped. The whole representation is sent instead when it is empty,
// when the ranges together ask for more bytes than it has (overlaps), or when
// there are more than kMaxByteRanges of them.
RangeRequest ParseRanges(std::string_view header, uint64_t size);

inline constexpr size_t kMaxByteRanges = 200;

}  // namespace tracker::server
