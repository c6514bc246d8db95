#pragma once

#include <string_view>

#include "internal/config/config.h"
#include "internal/error/error.h"

namespace tracker::config {

// The longest sliding session: ten years.
inline constexpr int kMaxSessionDays = 3650;
// database.dead_after, in seconds: keepalive probes need a second or more each.
inline constexpr int kLeastDeadAfter = 2;
inline constexpr int kMostDeadAfter = 3600;
// The most writes a second, and in a burst, that the write limit takes.
inline constexpr int kMostWrites = 1000000;

// Decodes the first YAML document of `text` into a record; later documents are
// not read. Unknown keys are ignored, null and empty values leave a field empty,
// scalars are taken as written. The error is the YAML reader's message: "EOF"
// for no document, "yaml: line N: ..." for a syntax error, "yaml: unmarshal
// errors:" followed by one indented line per value of the wrong shape or
// repeated key.
Result<Config> Decode(std::string_view text);

}  // namespace tracker::config
