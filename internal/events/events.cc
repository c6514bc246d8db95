/*
 * Builds the notification payloads that announce changes and takes them apart again on the
 * listening side. Both directions rest on one layout, a type, a blank and the data, so Publish and
 * ParsePayload have to change together.
 */
#include "internal/events/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tracker::events {
namespace {

// The channel name is spelled out here and has to stay equal to kChannel, or listeners hear
// nothing.
constexpr std::string_view kPublish = "select pg_notify('tracker_events', $1)";
constexpr std::array<std::string_view, 5> kTypes = {"issue", "positions", "project", "status",
                                                    "reset"};

}  // namespace

database::Statement Publish(std::string_view type, std::string_view data) {
  std::string payload = fmt::format("{} {}", type, data);
  // With type "issue", 7993 bytes of data make exactly 7999 and pass; one more byte turns the
  // event into a reset.
  if (payload.size() > kLargestPayload) payload = "reset {}";
  return {kPublish, database::Args{std::move(payload)}};
}

// `op` goes in unescaped, so it must need no JSON escaping.
std::string ChangeData(std::string_view op, uint32_t id) {
  return fmt::format(R"({{"op":"{}","id":{}}})", op, id);
}

std::string PositionsData(uint32_t status_id, const std::vector<uint32_t>& ids) {
  return fmt::format(R"({{"status_id":{},"ids":[{}]}})", status_id, fmt::join(ids, ","));
}

std::optional<Event> ParsePayload(std::string_view payload) {
  const size_t blank = payload.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  // Only the first blank divides, so data may hold more; both views point into `payload` and live
  // no longer than it does.
  Event event{payload.substr(0, blank), payload.substr(blank + 1)};
  // A line break would end the data line of the stream early.
  if (event.data.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  if (std::find(kTypes.begin(), kTypes.end(), event.type) == kTypes.end()) return std::nullopt;
  return event;
}

}  // namespace tracker::events
