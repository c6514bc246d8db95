#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "internal/http/http.h"

namespace tracker::http {

// Whether an address is one of the reverse proxies whose X-Forwarded-For is believed.
using TrustedProxy = std::function<bool(const boost::asio::ip::address&)>;

// The client's address for a request from `peer`. From a trusted proxy it is
// the right-most entry of X-Forwarded-For (all its lines, in order) that is
// not a trusted proxy itself, or the left-most when all are; an entry that is
// not an address ends the walk at the hop that sent it. From anyone else the
// header counts for nothing: it is the peer.
std::string ClientAddress(std::string_view peer, const boost::beast::http::fields& headers,
                          const TrustedProxy& trusted);

// `inner` seeing each request's client address as ClientAddress gives it.
// The service must outlive the requests it serves, as a listener's does.
Service ClientAddressBehindProxies(Service inner, TrustedProxy trusted);

}  // namespace tracker::http
