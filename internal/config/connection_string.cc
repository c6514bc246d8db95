#include "internal/config/connection_string.h"

#include <fmt/format.h>

#include <algorithm>

namespace tracker::config {

std::string ConnectionString(const Database& database) {
  std::string text =
      fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable",
                  QuoteValue(database.Host), QuoteValue(database.Port), QuoteValue(database.User),
                  QuoteValue(database.Password), QuoteValue(database.Name));
  // Of several servers only the one that accepts writes will do: after a
  // failover that is the promoted standby.
  if (database.Host.find(',') != std::string::npos) text += " target_session_attrs=read-write";
  return text + " " + DeadPeerSettings(database.DeadAfter);
}

std::string DeadPeerSettings(int dead_after_seconds) {
  // Three unanswered probes a fifth of the time apart, after an idle time that
  // fills the rest; data left unacknowledged that long fails the connection too.
  constexpr int kProbes = 3;
  const int interval = std::max(1, dead_after_seconds / 5);
  const int idle = std::max(1, dead_after_seconds - kProbes * interval);
  return fmt::format(
      "keepalives=1 keepalives_idle={} keepalives_interval={} keepalives_count={} "
      "tcp_user_timeout={}",
      idle, interval, kProbes, dead_after_seconds * 1000);
}

std::string QuoteValue(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace tracker::config
