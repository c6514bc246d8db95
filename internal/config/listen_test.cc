/*
 * Checks address parsing and the reuse switch with tables of input and expected outcome. Parsing
 * errors are compared as whole messages, so a change of wording in the parser has to be made here
 * too. ListeningOf is given a valid address throughout, which leaves the switch as the one thing
 * that can fail.
 */
#include "internal/config/listen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tracker::config {
namespace {

TEST(ParseListenAddressTest, TakesIpLiterals) {
  struct Case {
    std::string text;
    Listening expected;
  };
  const Case cases[] = {
      {"0.0.0.0:3000", {.host = "0.0.0.0", .port = 3000}},
      {"127.0.0.1:65535", {.host = "127.0.0.1", .port = 65535}},
      {":8080", {.host = "0.0.0.0", .port = 8080}},
      {"[::1]:3000", {.host = "::1", .port = 3000}},
      {"[::]:1", {.host = "::", .port = 1}},
      {"[::ffff:127.0.0.1]:3000", {.host = "::ffff:127.0.0.1", .port = 3000}},
  };
  for (const Case& c : cases) {
    Result<Listening> listening = ParseListenAddress(c.text);
    // The assertion ends the test on a failure, which keeps the next line from dereferencing a
    // result that holds an error. The message after it is evaluated only on failure.
    ASSERT_TRUE(listening) << c.text << ": " << listening.error().message;
    EXPECT_EQ(*listening, c.expected) << c.text;
  }
}

TEST(ParseListenAddressTest, NamesTheProblem) {
  struct Case {
    std::string text;
    std::string problem;  // after "address TEXT: "
  };
  // The ports 65536 and 99999999999 fail differently: the first fits an unsigned and is out of
  // range, the second does not and is invalid. For "[]:3000" the message has two spaces in a row,
  // because the host between them is empty.
  const Case cases[] = {
      {"", "missing port in address"},
      {"3000", "missing port in address"},
      {"127.0.0.1:", "missing port in address"},
      {"127.0.0.1:0", "port 0 out of range"},
      {"127.0.0.1:65536", "port 65536 out of range"},
      {"127.0.0.1:99999999999", "invalid port \"99999999999\""},
      {"127.0.0.1:-1", "invalid port \"-1\""},
      {"127.0.0.1:+1", "invalid port \"+1\""},
      {"127.0.0.1:3000 ", "invalid port \"3000 \""},
      {"127.0.0.1:http", "invalid port \"http\""},
      {"localhost:3000", "host localhost is not an IP address"},
      {"256.0.0.1:3000", "host 256.0.0.1 is not an IP address"},
      {"::1:3000", "too many colons in address (write an IPv6 host in brackets)"},
      {"[::1]", "missing port in address"},
      {"[::1:3000", "missing ']' in address"},
      {"[::1]3000", "missing port in address"},
      {"[127.0.0.1]:3000", "host 127.0.0.1 is not an IPv6 address"},
      {"[]:3000", "host  is not an IPv6 address"},
  };
  for (const Case& c : cases) {
    Result<Listening> listening = ParseListenAddress(c.text);
    ASSERT_FALSE(listening) << c.text;
    EXPECT_EQ(listening.error().message, "address " + c.text + ": " + c.problem);
  }
}

TEST(ListeningOfTest, ReadsTheSwitch) {
  // An empty optional marks text that must be refused. The empty string is among these, so a
  // switch left unset is an error rather than false.
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"true", true},      {"True", true},         {"TRUE", true},     {"false", false},
      {"False", false},    {"FALSE", false},       {"", std::nullopt}, {"yes", std::nullopt},
      {"1", std::nullopt}, {"tRUE", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    Result<Listening> listening = ListeningOf({.Listen = "127.0.0.1:3000", .ReusePort = text});
    // Tests whether a value is expected at all, not whether it is true; the cases that expect
    // false take this branch too.
    if (expected) {
      ASSERT_TRUE(listening) << text << ": " << listening.error().message;
      EXPECT_EQ(listening->reuse_port, *expected) << text;
    } else {
      ASSERT_FALSE(listening) << text;
      EXPECT_EQ(listening.error().message,
                "server.reuse_port: parsing \"" + text + "\": want true or false");
    }
  }
}

}  // namespace
}  // namespace tracker::config
