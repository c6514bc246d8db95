#pragma once

#include <string>
#include <string_view>

#include "internal/config/config.h"

namespace tracker::config {

// A keyword/value connection string with every value in single quotes, so that
// empty values, blanks, quotes and backslashes reach the database client as written.
// A host list ("a,b", with a port each or one for all) asks for the server that
// accepts writes. TCP keepalives and a user timeout fail a connection whose
// peer stopped answering after the database's DeadAfter seconds.
std::string ConnectionString(const Database& database);

// The keepalive and TCP user timeout keywords that notice a silent peer
// within `dead_after_seconds`.
std::string DeadPeerSettings(int dead_after_seconds);

// `value` in single quotes, with a backslash before each ' and \.
std::string QuoteValue(std::string_view value);

}  // namespace tracker::config
