/*
 * Turns the listen address and the reuse switch of the server section, both kept as text, into the
 * values a listener binds. ListeningOf parses the address first and the switch second, so a
 * section wrong in both reports the address alone. The address parser splits host from port, has
 * Boost.Asio check the host as an IP literal without any name lookup, and only then passes the
 * port text on.
 */
#include "internal/config/listen.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace tracker::config {
namespace {

// Takes the whole address only to quote it in messages; the number comes from the port text alone.
Result<uint16_t> ParsePort(std::string_view text, std::string_view address) {
  auto fail = [&](std::string_view problem) {
    return Fail("address " + std::string(address) + ": " + std::string(problem));
  };
  if (text.empty()) return fail("missing port in address");
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is no digit, so "3000 " yields 3000 but fails the
  // end check. A number too big for unsigned is reported as invalid, while 65536 parses and fails
  // the range check below.
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '+') {
    return fail("invalid port \"" + std::string(text) + "\"");
  }
  if (value < 1 || value > 65535) return fail("port " + std::string(text) + " out of range");
  return static_cast<uint16_t>(value);
}

// True for the YAML forms of true and false that the configuration accepts.
Result<bool> ParseSwitch(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return Fail("parsing \"" + std::string(text) + "\": want true or false");
}

}  // namespace

Result<Listening> ParseListenAddress(std::string_view text) {
  auto fail = [&](std::string_view problem) {
    return Fail("address " + std::string(text) + ": " + std::string(problem));
  };
  std::string_view host;
  std::string_view port;
  boost::system::error_code error;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // For "[::1]:3000" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the rest is ":3000".
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.starts_with(':')) return fail("missing port in address");
    port = rest.substr(1);
    boost::asio::ip::make_address_v6(std::string(host), error);
    if (error) return fail("host " + std::string(host) + " is not an IPv6 address");
  } else {
    // Splitting at the last colon leaves "::1" as the host of "::1:3000", and its remaining colon
    // earns the hint about brackets.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return fail("too many colons in address (write an IPv6 host in brackets)");
    }
    if (host.empty()) host = "0.0.0.0";
    boost::asio::ip::make_address_v4(std::string(host), error);
    if (error) return fail("host " + std::string(host) + " is not an IP address");
  }
  Result<uint16_t> number = ParsePort(port, text);
  if (!number) return std::unexpected(number.error());
  return Listening{.host = std::string(host), .port = *number};
}

Result<Listening> ListeningOf(const Server& server) {
  Result<Listening> listening = ParseListenAddress(server.Listen);
  if (!listening) return Fail("server.listen: " + listening.error().message);
  Result<bool> reuse_port = ParseSwitch(server.ReusePort);
  if (!reuse_port) return Fail("server.reuse_port: " + reuse_port.error().message);
  listening->reuse_port = *reuse_port;
  return listening;
}

}  // namespace tracker::config
