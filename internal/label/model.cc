/*
 * Writes labels and search hits as JSON objects into the caller's Writer, each key followed at
 * once by its value, and checks colour names and dates given as text.
 */
#include "internal/label/model.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

namespace tracker::label {

void ToJson(json::Writer& w, const Label& label) {
  w.BeginObject();
  w.Key("id");
  w.Uint(label.ID);
  w.Key("project_id");
  w.Uint(label.ProjectID);
  w.Key("name");
  w.String(label.Name);
  w.Key("color");
  w.String(label.Color);
  w.EndObject();
}

void ToJson(json::Writer& w, const SearchHit& hit) {
  w.BeginObject();
  w.Key("id");
  w.Uint(hit.ID);
  w.Key("project_key");
  w.String(hit.ProjectKey);
  w.Key("name");
  w.String(hit.Name);
  w.Key("status_name");
  w.String(hit.StatusName);
  w.Key("snippet");
  w.String(hit.Snippet);
  w.EndObject();
}

bool KnownColor(std::string_view color) {
  // The match is exact, so "Red" and empty text are refused.
  return std::ranges::find(kColors, color) != std::end(kColors);
}

bool IsDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const auto number = [&](size_t at, size_t length) -> std::optional<unsigned> {
    unsigned value = 0;
    const char* begin = text.data() + at;
    auto [end, failed] = std::from_chars(begin, begin + length, value);
    // Digits must fill the whole field: "1x" parses as 1 but stops one character early, and a sign
    // or blank fails outright.
    if (failed != std::errc() || end != begin + length) return std::nullopt;
    return value;
  };
  const std::optional<unsigned> year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // Year 0 is valid to chrono, so "0000-01-01" would otherwise pass.
  if (!year || !month || !day || *year == 0) return false;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // Rejects days the month lacks, leap years counted: 2023-02-29 fails, 2024-02-29 passes.
  return date.ok();
}

}  // namespace tracker::label
