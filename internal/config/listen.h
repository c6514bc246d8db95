#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/error/error.h"

namespace tracker::config {

// What the listener binds: an IP literal (IPv6 without its brackets), a port,
// and whether other processes may bind the same address at once.
struct Listening {
  std::string host;
  uint16_t port = 0;
  bool reuse_port = false;

  bool operator==(const Listening&) const = default;
};

// "host:port" with an IPv4 literal or a bracketed IPv6 literal ("[::1]:3000");
// an empty host means every IPv4 interface. The port is decimal, 1 to 65535.
// The error names the problem, e.g. "address abc: missing port in address".
Result<Listening> ParseListenAddress(std::string_view text);

// The listener's settings from the server section, as Load checked them. The
// error names the setting: "server.listen: address abc: missing port in address".
Result<Listening> ListeningOf(const Server& server);

}  // namespace tracker::config
