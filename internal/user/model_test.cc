/*
 * Pins the exact JSON text of a user, with HTML characters in the login escaped.
 */
#include "internal/user/model.h"

#include <gtest/gtest.h>

namespace tracker::user {
namespace {

TEST(UserJson, KeysInFieldOrderWithHtmlSafeLogin) {
  std::string out;
  json::Writer writer(out);
  ToJson(writer, User{.ID = 7, .Login = "a<b>&c"});
  EXPECT_EQ(out, R"({"id":7,"login":"a\u003cb\u003e\u0026c"})");
}

}  // namespace
}  // namespace tracker::user
