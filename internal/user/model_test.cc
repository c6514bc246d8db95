/*
 * Compares the whole encoded text of a user, so that a change in key order, escaping or the
 * optional last key shows up.
 */
#include "internal/user/model.h"

#include <gtest/gtest.h>

namespace tracker::user {
namespace {

TEST(UserJson, KeysInFieldOrderWithHtmlSafeLogin) {
  std::string out;
  json::Writer writer(out);
  ToJson(writer, User{.ID = 7, .Login = "a<b>&c", .Name = "A & B"});
  EXPECT_EQ(out, R"({"id":7,"login":"a\u003cb\u003e\u0026c","name":"A \u0026 B","role":"member"})");
}

TEST(UserJson, TheLastSignInFollowsOnceThereWasOne) {
  std::string out;
  json::Writer writer(out);
  ToJson(writer, User{.ID = 1,
                      .Login = "a",
                      .Name = "a",
                      .UserRole = auth::Role::kViewer,
                      .LastSignIn = Timestamp{.unix_seconds = 86400}});
  // 86400 seconds is one day after the epoch and the offset stays 0, hence midnight of 2 January
  // with Z.
  EXPECT_EQ(
      out,
      R"({"id":1,"login":"a","name":"a","role":"viewer","last_sign_in":"1970-01-02T00:00:00Z"})");
}

}  // namespace
}  // namespace tracker::user
