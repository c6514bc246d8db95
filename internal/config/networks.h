#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.h"

namespace tracker::config {

// A set of IP networks written as addresses ("10.0.0.7", "::1") or CIDR ranges
// ("10.0.0.0/8", "fd00::/8"). An IPv4 address seen as IPv6 ("::ffff:10.0.0.7",
// as a listener on "[::]" sees IPv4 peers) is the IPv4 address.
class Networks {
 public:
  // Every entry must be an address or a range; the error names the first that is not.
  static Result<Networks> Parse(const std::vector<std::string>& entries);

  bool Contains(const boost::asio::ip::address& address) const;
  // False for a text that is not an address.
  bool Contains(std::string_view address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    boost::asio::ip::address base;
    unsigned prefix;  // the leading bits of base that an address must share
  };
  std::vector<Range> ranges_;
};

// The address with an IPv4-mapped IPv6 address turned into the IPv4 one.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

}  // namespace tracker::config
