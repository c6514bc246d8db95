#include "internal/server/ranges.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <limits>
#include <optional>

namespace tracker::server {
namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One or more digits; a value past 2^64-1 reads as 2^64-1, which is beyond any
// representation and so behaves as "too far" wherever it stands.
std::optional<uint64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    value = value > (kNoLimit - digit) / 10 ? kNoLimit : value * 10 + digit;
  }
  return value;
}

enum class ItemResult { kRange, kNoBytes, kInvalid };

// Reads one item of the list ("A-B", "A-" or "-N") against the size into `range`.
// kNoBytes: well formed, but it selects no byte of the representation.
ItemResult ParseItem(std::string_view item, uint64_t size, ByteRange& range) {
  const size_t dash = item.find('-');
  if (dash == std::string_view::npos) return ItemResult::kInvalid;
  const std::string_view first = TrimBlanks(item.substr(0, dash));
  const std::string_view last = TrimBlanks(item.substr(dash + 1));

  if (first.empty()) {  // "-N": the last N bytes
    const std::optional<uint64_t> suffix = ParseDigits(last);
    if (!suffix) return ItemResult::kInvalid;
    if (*suffix == 0 || size == 0) return ItemResult::kNoBytes;
    range.length = std::min(*suffix, size);
    range.start = size - range.length;
    return ItemResult::kRange;
  }

  const std::optional<uint64_t> start = ParseDigits(first);
  if (!start) return ItemResult::kInvalid;
  std::optional<uint64_t> end;  // the last byte asked for
  if (!last.empty()) {
    end = ParseDigits(last);
    if (!end || *end < *start) return ItemResult::kInvalid;
  }
  if (*start >= size) return ItemResult::kNoBytes;
  range.start = *start;
  range.length = std::min(end.value_or(size - 1), size - 1) - *start + 1;
  return ItemResult::kRange;
}

}  // namespace

RangeRequest ParseRanges(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!boost::beast::iequals(header.substr(0, kUnit.size()), kUnit)) return {};

  RangeRequest request;
  bool selects_nothing = false;
  std::string_view rest = header.substr(kUnit.size());
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = TrimBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;  // "0-1,,2-3" and a trailing comma are allowed

    ByteRange range;
    switch (ParseItem(item, size, range)) {
      case ItemResult::kInvalid:
        return {.kind = RangeRequest::Kind::kInvalid};
      case ItemResult::kNoBytes:
        selects_nothing = true;
        break;
      case ItemResult::kRange:
        // Very many ranges mark a broken or hostile client.
        if (request.ranges.size() == kMaxByteRanges) return {};
        request.ranges.push_back(range);
        break;
    }
  }

  // Clients that add a Range to every request get an empty file whole.
  if (size == 0) return {};
  if (request.ranges.empty()) {
    return selects_nothing ? RangeRequest{.kind = RangeRequest::Kind::kUnsatisfiable}
                           : RangeRequest{};
  }
  // Overlaps that together ask for more bytes than there are: such a client too.
  uint64_t asked = 0;
  for (const ByteRange& range : request.ranges) {
    if (range.length > size - asked) return {};
    asked += range.length;
  }
  request.kind = RangeRequest::Kind::kPartial;
  return request;
}

}  // namespace tracker::server
