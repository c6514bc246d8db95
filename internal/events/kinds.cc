/*
 * Looks up event kinds by name and builds an event's JSON data by pairing a kind's keys with
 * values already encoded as JSON.
 */
#include "internal/events/kinds.h"

#include <fmt/format.h>

#include <algorithm>

namespace tracker::events {

const Kind* FindKind(std::string_view name) {
  const auto found = std::find_if(kKinds.begin(), kKinds.end(),
                                  [&](const Kind& kind) { return kind.name == name; });
  return found == kKinds.end() ? nullptr : &*found;
}

Value::Value(const char* name) : json_(fmt::format("\"{}\"", name)) {}

Value::Value(uint64_t number) : json_(fmt::format("{}", number)) {}

Value::Value(const std::vector<uint32_t>& numbers)
    : json_(fmt::format("[{}]", fmt::join(numbers, ","))) {}

Value Value::FormatPlace() { return Value(std::string("%s")); }

// Stops at the shorter of keys and values, so a kind without keys gives {}. The keys op and id
// with the values "add" and 7 give {"op":"add","id":7}.
std::string DataOf(const Kind& kind, std::span<const Value> values) {
  std::string data = "{";
  for (size_t at = 0; at < kind.keys.size() && at < values.size(); ++at) {
    if (at > 0) data += ',';
    data += fmt::format("\"{}\":{}", kind.keys[at], values[at].json());
  }
  data += '}';
  return data;
}

}  // namespace tracker::events
