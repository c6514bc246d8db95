/*
 * Checks the envelope byte for byte, since the order of the keys and the closing line feed are
 * part of the expected body. The cases cover success and error status words, values that can and
 * can't be encoded, and the escaping of error messages.
 */
#include "internal/server/response/api/response.h"

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace tracker::server::response::api {
namespace {

namespace beast = boost::beast;

// WriteJSON calls ToJson unqualified, so the overload below is found by argument-dependent lookup
// because it shares this type's namespace.
struct Unwritable {};

// A value whose encoding fails, as a timestamp past the year 9999 does.
void ToJson(json::Writer& w, const Unwritable&) { w.Timestamp({253402300800, 0, 0}); }

TEST(WriteJSON, WritesTheEnvelopeAndALineFeed) {
  const http::Response answer = WriteJSON(std::nullopt, 200, std::nullopt);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers[beast::http::field::content_type], "application/json");
  EXPECT_EQ(answer.Body(), "{\"status\":\"Success\",\"message\":null,\"data\":null}\n");

  // An empty list must be written as [] and not as null, which is what an absent value gives.
  const http::Response list = WriteJSON(std::nullopt, 201, std::vector<uint32_t>{});
  EXPECT_EQ(list.Body(), "{\"status\":\"Success\",\"message\":null,\"data\":[]}\n");
}

TEST(WriteJSON, StatusWordTurnsAt400) {
  struct Case {
    unsigned code;
    const char* want;
  };
  // 399 and 400 are the two sides of the limit; the data value is written in both.
  const Case cases[] = {
      {200, "{\"status\":\"Success\",\"message\":null,\"data\":7}\n"},
      {399, "{\"status\":\"Success\",\"message\":null,\"data\":7}\n"},
      {400, "{\"status\":\"Error\",\"message\":null,\"data\":7}\n"},
      {500, "{\"status\":\"Error\",\"message\":null,\"data\":7}\n"},
  };
  for (const auto& c : cases) {
    const http::Response answer = WriteJSON(std::nullopt, c.code, 7u);
    EXPECT_EQ(answer.status, c.code);
    EXPECT_EQ(answer.Body(), c.want);
  }
}

TEST(WriteJSON, AnUnencodableValueGivesThePlain500) {
  // A status of 200 is asked for, but the failure shows only after the envelope has been started.
  // The exact body below proves that the half-written JSON is dropped along with its content type.
  const http::Response answer = WriteJSON(std::nullopt, 200, Unwritable{});
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.headers[beast::http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(answer.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(answer.Body(), "unknown error\n");
}

TEST(Error, PutsTheTextIntoMessageEscapedForHtml) {
  const http::Response answer = Error(tracker::Error{"status not found"}, 404);
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(answer.headers[beast::http::field::content_type], "application/json");
  EXPECT_EQ(answer.Body(),
            "{\"status\":\"Error\",\"message\":\"status not found\",\"data\":null}\n");

  const http::Response escaped = Error(tracker::Error{"json: unknown field \"<a>&\""}, 400);
  EXPECT_EQ(escaped.Body(),
            "{\"status\":\"Error\",\"message\":\"json: unknown field "
            "\\\"\\u003ca\\u003e\\u0026\\\"\",\"data\":null}\n");
}

}  // namespace
}  // namespace tracker::server::response::api
