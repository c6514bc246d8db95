// Param against the standard library's number parser: the same number for
// digits only, else the parser's texts with the segment quoted.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/targets/require.h"
#include "internal/json/quote.h"
#include "internal/server/request/api/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tracker;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  http::Request request;
  request.path_values.emplace_back("id", text);
  const Result<uint64_t> parsed = server::request::api::Param(request, "id");

  // Decided before the number parser runs, since from_chars would take the 12 of "12ab" and report
  // no error. Empty text and "+5" count as invalid syntax too.
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  const std::string prefix = "ParseUint: parsing " + json::Quote(text) + ": ";
  if (!digits_only) {
    FUZZ_REQUIRE(!parsed && parsed.error().message == prefix + "invalid syntax");
    return 0;
  }
  uint64_t expected = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
  // 18446744073709551615 still fits; 18446744073709551616 is the first number to end here.
  if (error == std::errc::result_out_of_range) {
    FUZZ_REQUIRE(!parsed && parsed.error().message == prefix + "value out of range");
    return 0;
  }
  // Checks the reference itself: given digits only, from_chars has to reach the end. Leading zeros
  // are accepted, so "007" must give 7 on both sides.
  FUZZ_REQUIRE(error == std::errc() && end == text.data() + text.size());
  FUZZ_REQUIRE(parsed && *parsed == expected);
  return 0;
}
