#include "internal/config/networks.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tracker::config {
namespace {

namespace ip = boost::asio::ip;

// The address's bytes, 4 for IPv4 and 16 for IPv6.
std::vector<unsigned char> BytesOf(const ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

// True when the first `prefix` bits of the two byte strings (of one length) agree.
bool SamePrefix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                unsigned prefix) {
  // Takes up to 8 bits per round: a prefix of 20 compares two whole bytes, then the third under
  // mask 0xF0. A prefix of 0 reads nothing and matches. The prefix must not exceed the strings'
  // length in bits, which Parse ensures.
  for (size_t i = 0; prefix > 0; ++i, prefix -= std::min(prefix, 8u)) {
    const unsigned bits = std::min(prefix, 8u);
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace

ip::address Unmapped(const ip::address& address) {
  // The check comes first because the v4_mapped conversion throws for other IPv6 addresses.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

Result<Networks> Networks::Parse(const std::vector<std::string>& entries) {
  Networks networks;
  for (const std::string& entry : entries) {
    const size_t slash = entry.find('/');
    boost::system::error_code error;
    const ip::address base = ip::make_address(entry.substr(0, slash), error);
    const unsigned bits = !error && base.is_v4() ? 32 : 128;
    unsigned prefix = bits;
    if (slash != std::string::npos) {
      const char* first = entry.data() + slash + 1;
      const char* last = entry.data() + entry.size();
      const auto [end, failure] = std::from_chars(first, last, prefix);
      if (first == last || end != last || failure != std::errc() || prefix > bits) {
        error = boost::asio::error::invalid_argument;
      }
    }
    if (error) {
      return Fail(
          fmt::format("trusted_proxies: {:?} is neither an address nor a CIDR range", entry));
    }
    // A single address is compared as the peer's is, unmapped.
    if (slash == std::string::npos) {
      const ip::address address = Unmapped(base);
      networks.ranges_.push_back({address, address.is_v4() ? 32u : 128u});
    } else {
      networks.ranges_.push_back({base, prefix});
    }
  }
  return networks;
}

bool Networks::Contains(const ip::address& address) const {
  const ip::address unmapped = Unmapped(address);
  const std::vector<unsigned char> bytes = BytesOf(unmapped);
  return std::ranges::any_of(ranges_, [&](const Range& range) {
    // The family test must come first: SamePrefix would index past 4 bytes if given an IPv6
    // prefix. It also means ::/0 covers no IPv4 address.
    return range.base.is_v4() == unmapped.is_v4() &&
           SamePrefix(BytesOf(range.base), bytes, range.prefix);
  });
}

bool Networks::Contains(std::string_view address) const {
  boost::system::error_code error;
  const ip::address parsed = ip::make_address(std::string(address), error);
  // Text that does not parse as an address is in no range, rather than an error.
  return !error && Contains(parsed);
}

}  // namespace tracker::config
