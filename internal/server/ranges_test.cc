#include "internal/server/ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker::server {
namespace {

using Kind = RangeRequest::Kind;

struct RangeCase {
  std::string header;
  uint64_t size;
  Kind kind;
  std::vector<ByteRange> ranges;
};

class ParseRangesTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseRangesTest, ReadsTheHeader) {
  const RangeCase& c = GetParam();
  const RangeRequest request = ParseRanges(c.header, c.size);
  EXPECT_EQ(request.kind, c.kind);
  EXPECT_EQ(request.ranges, c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ParseRangesTest,
    ::testing::Values(
        // One range of each form.
        RangeCase{"bytes=0-9", 100, Kind::kPartial, {{0, 10}}},
        RangeCase{"bytes=90-", 100, Kind::kPartial, {{90, 10}}},
        RangeCase{"bytes=-30", 100, Kind::kPartial, {{70, 30}}},
        RangeCase{"bytes=5-5", 100, Kind::kPartial, {{5, 1}}},
        // The unit is case-insensitive; blanks around specs and parts are allowed.
        RangeCase{"Bytes=0-0", 100, Kind::kPartial, {{0, 1}}},
        RangeCase{"bytes= 1 - 2 ,\t3-4 ", 100, Kind::kPartial, {{1, 2}, {3, 2}}},
        // Empty elements are skipped; nothing at all is no range.
        RangeCase{"bytes=0-1,,4-5,", 100, Kind::kPartial, {{0, 2}, {4, 2}}},
        RangeCase{"bytes=", 100, Kind::kWhole, {}}, RangeCase{"bytes=,", 100, Kind::kWhole, {}},
        // Past the end: cut at the end; a suffix longer than the file is the file.
        RangeCase{"bytes=50-1000", 100, Kind::kPartial, {{50, 50}}},
        RangeCase{"bytes=-1000", 100, Kind::kPartial, {{0, 100}}},
        RangeCase{"bytes=0-99999999999999999999999", 100, Kind::kPartial, {{0, 100}}},
        // Several ranges stay in the order asked.
        RangeCase{"bytes=50-59,0-9", 100, Kind::kPartial, {{50, 10}, {0, 10}}},
        // Beyond the end: skipped, and unsatisfiable when nothing else is left.
        RangeCase{"bytes=100-", 100, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=100-200", 100, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=99999999999999999999999-", 100, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=-0", 100, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=200-300,10-19", 100, Kind::kPartial, {{10, 10}}},
        // Malformed byte ranges.
        RangeCase{"bytes=5", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=-", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=9-5", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=+1-5", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=1-+5", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=--5", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=a-b", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=0-1,x", 100, Kind::kInvalid, {}},
        RangeCase{"bytes=0x1-2", 100, Kind::kInvalid, {}},
        // Another unit, or no unit at all, is not ours to read.
        RangeCase{"items=0-9", 100, Kind::kWhole, {}}, RangeCase{"0-9", 100, Kind::kWhole, {}},
        RangeCase{"", 100, Kind::kWhole, {}},
        // An empty file is sent whole.
        RangeCase{"bytes=0-9", 0, Kind::kWhole, {}}, RangeCase{"bytes=-5", 0, Kind::kWhole, {}},
        // Overlaps that ask for more bytes than the file has: the whole file.
        RangeCase{"bytes=0-99,0-99", 100, Kind::kWhole, {}},
        RangeCase{"bytes=0-60,40-99", 100, Kind::kWhole, {}},
        // Overlaps within the size are served as asked.
        RangeCase{"bytes=0-9,5-14", 100, Kind::kPartial, {{0, 10}, {5, 10}}}));

TEST(ParseRanges, SendsTheWholeFileForTooManyRanges) {
  std::string allowed = "bytes=0-0";
  for (size_t i = 1; i < kMaxByteRanges; ++i)
    allowed += "," + std::to_string(i) + "-" + std::to_string(i);
  EXPECT_EQ(ParseRanges(allowed, 1000).kind, Kind::kPartial);
  EXPECT_EQ(ParseRanges(allowed + ",999-999", 1000).kind, Kind::kWhole);
}

}  // namespace
}  // namespace tracker::server
