#include "internal/events/events.h"

#include <fmt/format.h>

#include <vector>

namespace tracker::events {
namespace {

// The one text that names the channel: the statement that notifies it of the
// payload that the SQL expression `payload` yields.
std::string NotifyText(std::string_view payload) {
  return fmt::format("select pg_notify('{}', {})", kChannel, payload);
}

}  // namespace

database::Statement Publish(const Kind& kind, std::initializer_list<Value> values) {
  static const std::string kText = NotifyText("$1");
  std::string payload = fmt::format("{} {}", kind.name, DataOf(kind, values));
  if (payload.size() > kLargestPayload) {
    payload = fmt::format("{} {}", kReset.name, DataOf(kReset, {}));
  }
  return {kText, database::Args{std::move(payload)}};
}

std::string NotifyStatement(const Kind& kind, std::initializer_list<Value> fixed,
                            std::initializer_list<std::string_view> sql) {
  std::vector<Value> values(fixed);
  values.insert(values.end(), sql.size(), Value::FormatPlace());
  const std::string format = fmt::format("{} {}", kind.name, DataOf(kind, values));
  return NotifyText(fmt::format("format('{}', {})", format, fmt::join(sql, ", ")));
}

std::expected<Event, std::string> ParsePayload(std::string_view payload) {
  const size_t blank = payload.find(' ');
  if (blank == std::string_view::npos) return std::unexpected("no blank after the event's kind");
  const std::string_view name = payload.substr(0, blank);
  const std::string_view data = payload.substr(blank + 1);
  // A line break would end the data line of the stream early.
  if (data.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected("a line break in the event's data");
  }
  const Kind* kind = FindKind(name);
  if (kind == nullptr) {
    return std::unexpected(fmt::format("the kind \"{}\" is not in the table of event kinds", name));
  }
  return Event{kind, data};
}

}  // namespace tracker::events
