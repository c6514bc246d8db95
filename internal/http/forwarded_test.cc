/*
 * Checks the walk over X-Forwarded-For on its own with a table of header lines, then through the
 * decorated service, run to its end on a local io_context.
 */
#include "internal/http/forwarded.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

namespace tracker::http {
namespace {

namespace ip = boost::asio::ip;

// 127.0.0.1 and 10.0.0.0/8 are the proxies.
bool Trusted(const ip::address& address) {
  // to_v4() throws for an IPv6 address, so the version is tested first.
  if (!address.is_v4()) return false;
  const auto bytes = address.to_v4().to_bytes();
  return address == ip::make_address("127.0.0.1") || bytes[0] == 10;
}

boost::beast::http::fields Forwarded(const std::vector<std::string>& lines) {
  boost::beast::http::fields headers;
  // insert() adds a further line under the same name, where set() would replace the earlier one.
  for (const std::string& line : lines) headers.insert("X-Forwarded-For", line);
  return headers;
}

TEST(ClientAddressTest, RightMostUntrustedEntryFromATrustedPeer) {
  struct Case {
    std::string name;
    std::string peer;
    std::vector<std::string> lines;
    std::string want;
  };
  // Two rows show where an unreadable entry leaves the walk: before "junk" the trusted entry to
  // its right was already accepted and is the answer, while the empty entry after a final comma is
  // met first, so the peer itself remains.
  const Case cases[] = {
      {"no header from a proxy", "127.0.0.1", {}, "127.0.0.1"},
      {"one client behind the proxy", "127.0.0.1", {"203.0.113.5"}, "203.0.113.5"},
      {"a forged entry before the real one",
       "127.0.0.1",
       {"198.51.100.1, 203.0.113.5"},
       "203.0.113.5"},
      {"a chain of proxies", "127.0.0.1", {"203.0.113.5, 10.0.0.2,10.0.0.3"}, "203.0.113.5"},
      {"several lines read in order",
       "127.0.0.1",
       {"198.51.100.1", "203.0.113.5 , 10.1.1.1"},
       "203.0.113.5"},
      {"only proxies: the left-most", "127.0.0.1", {"10.0.0.9, 10.0.0.2"}, "10.0.0.9"},
      {"garbage stops at the hop that sent it",
       "127.0.0.1",
       {"203.0.113.5, junk, 10.0.0.2"},
       "10.0.0.2"},
      {"an empty entry is garbage", "127.0.0.1", {"203.0.113.5,"}, "127.0.0.1"},
      {"IPv6 clients", "127.0.0.1", {"2001:db8::1"}, "2001:db8::1"},
      {"a header from anyone else is ignored",
       "203.0.113.5",
       {"10.0.0.2, 198.51.100.1"},
       "203.0.113.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientAddress(c.peer, Forwarded(c.lines), Trusted), c.want) << c.name;
  }
}

TEST(ClientAddressTest, TheServiceSeesTheClient) {
  std::string seen;
  Service inner = [&seen](Request& request) -> boost::asio::awaitable<Response> {
    // Copied, since the view points into a string that ends with the decorator's coroutine.
    seen = std::string(request.client_address);
    co_return Response{};
  };
  Service behind = ClientAddressBehindProxies(inner, Trusted);
  const boost::beast::http::fields headers = Forwarded({"203.0.113.5"});
  Request request{.headers = &headers, .client_address = "127.0.0.1"};
  boost::asio::io_context io;
  // The coroutine starts only inside run(). It refers to behind, headers and request without
  // copying them, so they have to live until it is done; get() rethrows whatever it threw.
  auto done = boost::asio::co_spawn(io, behind(request), boost::asio::use_future);
  io.run();
  done.get();
  EXPECT_EQ(seen, "203.0.113.5");
}

}  // namespace
}  // namespace tracker::http
