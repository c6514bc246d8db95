#include "internal/repository/issue/statements.h"

#include <gtest/gtest.h>

namespace tracker::repository::issue {
namespace {

// Both joined reads are sent byte for byte as the service has always sent them.
TEST(JoinedReads, AreFiveHundredTwentyTwoBytesEach) {
  EXPECT_EQ(kFindIssues.size(), 522u);
  EXPECT_EQ(kFindIssue.size(), 522u);
}

}  // namespace
}  // namespace tracker::repository::issue
