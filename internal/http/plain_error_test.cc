/*
 * Checks the status, both headers and the body of one error answer, including the line feed that
 * is added after the message.
 */
#include "internal/http/plain_error.h"

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>

namespace tracker::http {
namespace {

TEST(PlainError, IsTextWithALineFeed) {
  const Response answer = PlainError(500, "no rows in result set");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.headers[boost::beast::http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(answer.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(answer.Body(), "no rows in result set\n");
}

}  // namespace
}  // namespace tracker::http
