#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <forward_list>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracker::server {

// What a handler sees of a request. Views point into the connection's buffers
// and stay valid until the handler's answer is written.
struct Request {
  std::string_view method;  // as sent, e.g. "GET"
  std::string_view target;  // path and query as sent
  std::string_view path;    // the target up to "?"
  std::string_view query;   // after "?", without it; empty when there is none
  bool has_query = false;   // a target ending in "?" has an empty query
  const boost::beast::http::fields* headers = nullptr;
  std::string_view body;

  // Path values of the matched route, e.g. {"id", "42"}; filled by the router.
  std::vector<std::pair<std::string_view, std::string_view>> path_values;
  // The texts of path values whose segment carried "%XX" escapes, decoded.
  std::forward_list<std::string> decoded_path_values;

  std::string_view PathValue(std::string_view name) const {
    for (const auto& [key, value] : path_values) {
      if (key == name) return value;
    }
    return {};
  }
};

// A complete answer. The body is either owned or a view of bytes that outlive
// the answer (the embedded files). For HEAD the connection sends the headers,
// Content-Length included, and no body.
struct Response {
  unsigned status = 200;
  boost::beast::http::fields headers;
  std::string body;
  std::string_view static_body;
  bool uses_static_body = false;

  std::string_view Body() const { return uses_static_body ? static_body : std::string_view(body); }
};

using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;

}  // namespace tracker::server
