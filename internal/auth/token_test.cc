/*
 * Checks the shape and uniqueness of new tokens, the stored hash form and the reading of
 * Authorization values. The functions under test share no data here, so each test stands alone.
 */
#include "internal/auth/token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tracker::auth {
namespace {

TEST(NewToken, Is43CharactersOfUnpaddedBase64UrlAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string token = NewToken();
    ASSERT_EQ(token.size(), 43u) << token;
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << token;
    // insert reports false in second when the set already holds the token, so a repeat among the
    // 200 fails here.
    EXPECT_TRUE(seen.insert(token).second) << token;
  }
}

TEST(TokenHash, IsTheSha256InHex) {
  // These are the well-known SHA-256 digests of "abc" and of the empty text.
  EXPECT_EQ(TokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(TokenHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TokenFromAuthorization, AcceptsTheBareValueAndTheBearerScheme) {
  struct Case {
    std::string header;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"abc", "abc"},         {"Bearer abc", "abc"},      {"bearer  abc", "abc"},
      {"BEARER\tabc", "abc"}, {"Bearerabc", "Bearerabc"},  // no blank: the whole value is the token
      {"Bearer", "Bearer"},   {"Bearer ", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> token = TokenFromAuthorization(c.header);
    // The view is copied into a string so that both sides have one type; two empty optionals
    // compare equal.
    EXPECT_EQ(token ? std::optional<std::string>(*token) : std::nullopt, c.token) << c.header;
  }
}

}  // namespace
}  // namespace tracker::auth
