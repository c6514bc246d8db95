#include "internal/user/model.h"

#include <gtest/gtest.h>

namespace tracker::user {
namespace {

TEST(UserJson, KeysInFieldOrderWithHtmlSafeLogin) {
  std::string out;
  json::Writer writer(out);
  ToJson(writer, User{.ID = 7, .Login = "a<b>&c", .Name = "A & B"});
  EXPECT_EQ(out, R"({"id":7,"login":"a\u003cb\u003e\u0026c","name":"A \u0026 B"})");
}

}  // namespace
}  // namespace tracker::user
