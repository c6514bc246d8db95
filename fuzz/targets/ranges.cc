// The Range header parser: whatever the header, a partial answer asks only for
// bytes that exist, each at least one, no more of them than the representation
// has, and in no more than kMaxByteRanges pieces.
#include "internal/server/ranges.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/targets/require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tracker::server::ByteRange;
  using tracker::server::RangeRequest;
  FuzzedDataProvider input(data, size);
  // Small sizes reach the edges of real files; any size reaches the arithmetic's.
  const uint64_t representation = input.ConsumeBool()
                                      ? input.ConsumeIntegralInRange<uint64_t>(0, 300)
                                      : input.ConsumeIntegral<uint64_t>();
  const std::string header = input.ConsumeRemainingBytesAsString();
  const RangeRequest request = tracker::server::ParseRanges(header, representation);

  if (request.kind != RangeRequest::Kind::kPartial) {
    FUZZ_REQUIRE(request.ranges.empty());
    if (request.kind == RangeRequest::Kind::kUnsatisfiable) FUZZ_REQUIRE(representation > 0);
    return 0;
  }
  FUZZ_REQUIRE(!request.ranges.empty());
  FUZZ_REQUIRE(request.ranges.size() <= tracker::server::kMaxByteRanges);
  uint64_t asked = 0;
  for (const ByteRange& range : request.ranges) {
    FUZZ_REQUIRE(range.length >= 1);
    FUZZ_REQUIRE(range.start < representation);
    FUZZ_REQUIRE(range.length <= representation - range.start);
    FUZZ_REQUIRE(range.length <= representation - asked);
    asked += range.length;
  }
  return 0;
}
