#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "internal/error/error.h"
#include "internal/http/http.h"

namespace tracker::server::handlers::identity {

// Tells who sent a request: the id of its session's user when sign-in is
// required, nobody otherwise; an error when the sessions could not be asked.
// Safe for concurrent use.
class Identity {
 public:
  virtual ~Identity() = default;
  virtual boost::asio::awaitable<Result<std::optional<uint32_t>>> Of(
      const http::Request& request) const = 0;
};

using Identify = std::shared_ptr<const Identity>;

}  // namespace tracker::server::handlers::identity
