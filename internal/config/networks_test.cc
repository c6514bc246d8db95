/*
 * Pins down which addresses a parsed list of networks contains and which entries make parsing
 * fail. Both tests go through Networks::Parse; the first asks Contains about the result, the
 * second reads the error text.
 */
#include "internal/config/networks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tracker::config {
namespace {

TEST(NetworksTest, AddressesAndRanges) {
  Result<Networks> networks =
      Networks::Parse({"192.0.2.7", "10.0.0.0/8", "172.16.0.0/12", "::1", "fd00::/8", "0.0.0.0/0"});
  ASSERT_TRUE(networks) << networks.error().message;
  Result<Networks> narrow = Networks::Parse({"192.0.2.7", "10.0.0.0/8", "fd00::/8", "::1"});
  ASSERT_TRUE(narrow);
  struct Case {
    std::string address;
    bool contained;
  };
  const Case cases[] = {
      {"192.0.2.7", true},
      {"192.0.2.8", false},
      {"10.255.0.1", true},
      {"11.0.0.1", false},
      {"::1", true},
      {"::2", false},
      {"fd12::1", true},
      {"fe80::1", false},
      {"::ffff:192.0.2.7", true},
      {"::ffff:10.1.2.3", true},
      {"not an address", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(narrow->Contains(c.address), c.contained) << c.address;
  EXPECT_TRUE(networks->Contains("203.0.113.9"));  // 0.0.0.0/0
  EXPECT_FALSE(networks->Contains("2001:db8::1"));
  EXPECT_TRUE(Networks::Parse({})->empty());
}

TEST(NetworksTest, RefusesWhatIsNoNetwork) {
  for (const std::string entry : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "localhost",
                                  "10.0.0.0/-1", "", "10.0.0.0/8/8"}) {
    Result<Networks> networks = Networks::Parse({"127.0.0.1", entry});
    ASSERT_FALSE(networks) << entry;
    EXPECT_EQ(networks.error().message,
              "trusted_proxies: \"" + entry + "\" is neither an address nor a CIDR range");
  }
}

}  // namespace
}  // namespace tracker::config
