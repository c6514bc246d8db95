/*
 * Checks ChooseCoding against a table of headers and available codings, from absent and empty
 * headers to wildcards, refusals, ties and malformed weights.
 */
#include "internal/http/content_coding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tracker::http {
namespace {

TEST(ChooseCoding, FollowsTheQValuesAmongTheStoredCopies) {
  struct Case {
    // Optional, so that a request without the header stays distinct from one with an empty value.
    std::optional<std::string> header;
    bool brotli;
    bool gzip;
    Coding want;
  };
  // With q=0.001 gzip weighs 1, the same as an identity that is not named, and wins because it is
  // compared first. With q=1.5 and q=abc both weights are malformed, so both codings count as not
  // named and identity is left.
  const Case cases[] = {
      {std::nullopt, true, true, Coding::kIdentity},
      {"", true, true, Coding::kIdentity},
      {"gzip", true, true, Coding::kGzip},
      {"gzip, deflate, br, zstd", true, true, Coding::kBrotli},
      {"gzip, deflate, br", false, true, Coding::kGzip},
      {"br", false, true, Coding::kIdentity},
      {"gzip", false, false, Coding::kIdentity},
      {"GZIP", true, true, Coding::kGzip},
      {"x-gzip", true, true, Coding::kGzip},
      {"br;q=0.5, gzip;q=0.8", true, true, Coding::kGzip},
      {"br;q=0.8, gzip;q=0.8", true, true, Coding::kBrotli},
      {"br;q=0, gzip", true, true, Coding::kGzip},
      {"br;q=0, gzip;q=0", true, true, Coding::kIdentity},
      {"*", true, true, Coding::kBrotli},
      {"*;q=0.5, br;q=0.1", true, true, Coding::kGzip},
      {"identity;q=1, gzip;q=0.5", true, true, Coding::kIdentity},
      {"gzip;q=0.001", true, true, Coding::kGzip},
      {"identity;q=0, *;q=0", true, true, Coding::kIdentity},
      {" gzip ; q=0.7 ,br;Q=0.9", true, true, Coding::kBrotli},
      {"gzip;q=1.5, br;q=abc", true, true, Coding::kIdentity},
      {"gzip;level=1;q=0.3", true, true, Coding::kGzip},
      {"deflate, compress", true, true, Coding::kIdentity},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> header =
        c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(ChooseCoding(header, c.brotli, c.gzip), c.want)
        << (c.header ? *c.header : "(none)") << " br " << c.brotli << " gzip " << c.gzip;
  }
}

}  // namespace
}  // namespace tracker::http
