/*
 * Runs OrderProblem over a table of lists, comparing the whole message so that both the kind of
 * fault and the id it names are pinned.
 */
#include "internal/repository/status/order.h"

#include <gtest/gtest.h>

namespace tracker::repository::status {
namespace {

// The case {2} against {3, 1, 2} lists the stored ids unsorted on purpose: without the sort, 3
// would be reported missing.
TEST(OrderProblem, NamesTheFirstFaultOfTheList) {
  const std::string rule = "positions must name every status exactly once: ";
  const struct {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> stored;
    std::optional<std::string> problem;
  } cases[] = {
      {{3, 1, 2}, {1, 2, 3}, std::nullopt},
      {{}, {}, std::nullopt},
      {{2, 1, 2}, {1, 2}, rule + "status 2 is named twice"},
      // A repeat counts before an unknown id that comes earlier.
      {{9, 1, 1}, {1, 2}, rule + "status 1 is named twice"},
      {{1, 9, 2}, {1, 2}, rule + "status 9 not found"},
      {{2}, {3, 1, 2}, rule + "status 1 is missing"},
      {{}, {4}, rule + "status 4 is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(OrderProblem(c.ids, c.stored), c.problem);
}

}  // namespace
}  // namespace tracker::repository::status
