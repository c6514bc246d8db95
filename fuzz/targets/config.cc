// The configuration file's decoder: any text ends in a record or an error
// value, never in an exception, a crash or a hang; an error always has a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/targets/require.h"
#include "internal/config/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tracker::Result<tracker::config::Config> config = tracker::config::Decode(text);
  if (!config) FUZZ_REQUIRE(!config.error().message.empty());
  return 0;
}
