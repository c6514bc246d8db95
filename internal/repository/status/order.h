#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tracker::repository::status {

// What keeps `ids` from being an order of the `stored` status ids: an id named
// twice, one that is no status, or a status left out, the first of these in
// the list's order (then in ascending id for those left out). Nothing when `ids`
// names every stored id exactly once.
std::optional<std::string> OrderProblem(const std::vector<uint32_t>& ids,
                                        std::vector<uint32_t> stored);

}  // namespace tracker::repository::status
