/*
 * Pins down how path numbers, query values and bodies are read from a request, including the exact
 * error texts. The requests are built by hand with only the field under test filled in, so no
 * server or router is needed. Most tests walk a table of cases and print the input when a check
 * fails.
 */
#include "internal/server/request/api/request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tracker::server::request::api {
namespace {

http::Request WithId(std::string_view id) {
  http::Request request;
  request.path_values = {{"id", id}};
  return request;
}

TEST(QueryValue, ReadsTheFirstWellFormedPairOfTheName) {
  struct Case {
    std::string_view query;
    std::optional<std::string> want;
  };
  // An empty value and an absent name are different results: "project" and "project=" give empty
  // text, "other=1" gives nothing. The name is compared after decoding, so "pro%6Aect" matches
  // because 6A is "j", and it must match in full, so "projects" doesn't.
  const Case cases[] = {
      {"", std::nullopt},
      {"other=1", std::nullopt},
      {"project", ""},
      {"project=", ""},
      {"project=ALP", "ALP"},
      {"a=1&project=alp&project=BET", "alp"},
      {"project=A+B%2fC%C3%A9", "A B/C\xC3\xA9"},
      {"pro%6Aect=X", "X"},
      {"project=%zz&project=ok", "ok"},
      {"project=%4", std::nullopt},
      {"project=a;b&project=c", "c"},
      {"&&project=x&", "x"},
      {"projects=x", std::nullopt},
  };
  for (const Case& c : cases) {
    http::Request request;
    request.query = c.query;
    EXPECT_EQ(QueryValue(request, "project"), c.want) << c.query;
  }
}

TEST(Param, ReadsDecimalDigitsOnly) {
  struct Case {
    std::string_view text;
    uint64_t want;
  };
  // Leading zeros are accepted and don't make the number octal. The last case is the largest value
  // that fits; one more is refused in the next test.
  const Case cases[] = {
      {"0", 0}, {"00", 0}, {"007", 7}, {"42", 42}, {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) {
    auto got = Param(WithId(c.text), "id");
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Param, RefusesEverythingElseWithTheParserText) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The case ending in "616x" fixes the order of the checks: bad syntax wins over a number that is
  // too large. The last two cases show that the quoted text is escaped, with a byte that isn't
  // valid UTF-8 written as \xff.
  const Case cases[] = {
      {"18446744073709551616", R"(ParseUint: parsing "18446744073709551616": value out of range)"},
      {"99999999999999999999999",
       R"(ParseUint: parsing "99999999999999999999999": value out of range)"},
      {"-1", R"(ParseUint: parsing "-1": invalid syntax)"},
      {"+1", R"(ParseUint: parsing "+1": invalid syntax)"},
      {"1_0", R"(ParseUint: parsing "1_0": invalid syntax)"},
      {"0x1", R"(ParseUint: parsing "0x1": invalid syntax)"},
      {"abc", R"(ParseUint: parsing "abc": invalid syntax)"},
      {" 1", R"(ParseUint: parsing " 1": invalid syntax)"},
      {"1.0", R"(ParseUint: parsing "1.0": invalid syntax)"},
      {"", R"(ParseUint: parsing "": invalid syntax)"},
      {"18446744073709551616x", R"(ParseUint: parsing "18446744073709551616x": invalid syntax)"},
      {"a\"b\\c\n", R"(ParseUint: parsing "a\"b\\c\n": invalid syntax)"},
      {"\xff", R"(ParseUint: parsing "\xff": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto got = Param(WithId(c.text), "id");
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(Param, AMissingValueIsEmptyText) {
  // The request holds only "id", so looking up "other" gives the same error as a value that is
  // present but empty.
  auto got = Param(WithId("5"), "other");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, R"(ParseUint: parsing "": invalid syntax)");
}

TEST(DecodeBody, DecodesTheRequestBodyStrictly) {
  std::string name;
  // The field points at the local string, so a successful decode writes straight into name. The
  // body's key "Name" still reaches the field "name", as the match ignores case.
  const std::array<json::Field, 1> fields = {{{"name", &name}}};
  http::Request request;
  request.body = R"({"Name":"board"})";
  ASSERT_TRUE(DecodeBody(request, "CreateProjectDTO", fields).has_value());
  EXPECT_EQ(name, "board");

  // The record name passed to DecodeBody appears in the error text, so changing it at a call
  // changes the message.
  request.body = R"({"name":1})";
  auto refused = DecodeBody(request, "CreateProjectDTO", fields);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "json: cannot unmarshal number into field CreateProjectDTO.name of type string");
}

}  // namespace
}  // namespace tracker::server::request::api
