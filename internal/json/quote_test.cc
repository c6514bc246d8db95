/*
 * Checks Quote against a table of inputs, from plain ASCII and short escapes to broken UTF-8 and
 * non-printing characters beyond ASCII.
 */
#include "internal/json/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker::json {
namespace {

using std::string_literals::operator""s;

TEST(Quote, EscapesWhatDoesNotPrint) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Expected texts are raw strings, so their backslashes are literal. The input that begins with a
  // zero byte needs the s suffix, as a plain literal would end there and give an empty string.
  const Case cases[] = {
      {"", R"("")"},
      {"nam", R"("nam")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x00\x01\x1f\x7f"s, R"("\x00\x01\x1f\x7f")"},
      {"<&> '", R"("<&> '")"},
      {"\xff\xc0\xaf", R"("\xff\xc0\xaf")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},
      {"ключ 名前 😀 é", R"("ключ 名前 😀 é")"},
      {"\u0085\u00a0\u00ad", R"("\u0085\u00a0\u00ad")"},
      {"\u200b\u2028\u2029\ufeff\u3000", R"("\u200b\u2028\u2029\ufeff\u3000")"},
      {"\ue000\U000F0000", R"("\ue000\U000f0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tracker::json
