/*
 * Checks a requested order in three passes, for repeats, unknown ids and omissions, each run only
 * when the one before found nothing.
 */
#include "internal/repository/status/order.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tracker::repository::status {

std::optional<std::string> OrderProblem(const std::vector<uint32_t>& ids,
                                        std::vector<uint32_t> stored) {
  constexpr std::string_view kRule = "positions must name every status exactly once";
  std::unordered_set<uint32_t> named;
  for (uint32_t id : ids) {
    if (!named.insert(id).second) return fmt::format("{}: status {} is named twice", kRule, id);
  }
  const std::unordered_set<uint32_t> known(stored.begin(), stored.end());
  for (uint32_t id : ids) {
    if (!known.contains(id)) return fmt::format("{}: status {} not found", kRule, id);
  }
  // Makes the lowest missing id the one reported: ids {2} against stored {3, 1, 2} names 1, not 3.
  // The sort touches only this function's own copy.
  std::sort(stored.begin(), stored.end());
  for (uint32_t id : stored) {
    if (!named.contains(id)) return fmt::format("{}: status {} is missing", kRule, id);
  }
  return std::nullopt;
}

}  // namespace tracker::repository::status
