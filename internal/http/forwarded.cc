/*
 * Finds the client behind a chain of reverse proxies by walking X-Forwarded-For from its right
 * end, where the nearest proxy adds its entry, to the first address that is not trusted. The
 * decorator does this for a request before the inner service sees it.
 */
#include "internal/http/forwarded.h"

#include <boost/beast/http/field.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace tracker::http {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> AddressOf(std::string_view text) {
  boost::system::error_code error;
  ip::address address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The entries of every X-Forwarded-For line, in order.
std::vector<std::string_view> ForwardedEntries(const boost::beast::http::fields& headers) {
  std::vector<std::string_view> entries;
  auto [first, last] = headers.equal_range("X-Forwarded-For");
  for (auto line = first; line != last; ++line) {
    std::string_view rest = line->value();
    // Runs once more after the last comma, so "a," gives "a" and an empty entry, which ends the
    // later walk because it is no address.
    while (true) {
      const size_t comma = rest.find(',');
      entries.push_back(Trimmed(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return entries;
}

boost::asio::awaitable<Response> ServeBehindProxies(const Service& inner,
                                                    const TrustedProxy& trusted, Request& request) {
  // request.client_address views this string, which lives in the coroutine's frame. Hence inner is
  // awaited here: handing back its awaitable would end the string first.
  std::string client;
  if (request.headers != nullptr) {
    client = ClientAddress(request.client_address, *request.headers, trusted);
    request.client_address = client;
  }
  Response answer = co_await inner(request);
  co_return answer;
}

}  // namespace

std::string ClientAddress(std::string_view peer, const boost::beast::http::fields& headers,
                          const TrustedProxy& trusted) {
  std::optional<ip::address> hop = AddressOf(peer);
  if (!hop || !trusted(*hop)) return std::string(peer);
  const std::vector<std::string_view> entries = ForwardedEntries(headers);
  // hop is the last address accepted. With a trusted peer and the entries A, B, C, of which only C
  // is trusted, it goes from the peer to C to B and stops, so A, which B could have made up, is
  // never read.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::optional<ip::address> sender = AddressOf(*entry);
    if (!sender) break;
    hop = sender;
    if (!trusted(*hop)) break;
  }
  return hop->to_string();
}

Service ClientAddressBehindProxies(Service inner, TrustedProxy trusted) {
  return [inner = std::move(inner), trusted = std::move(trusted)](Request& request) {
    return ServeBehindProxies(inner, trusted, request);
  };
}

}  // namespace tracker::http
