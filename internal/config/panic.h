#pragma once

#include <string_view>

namespace tracker::config {

// Ends the process the way a failed start-up does: "panic: " and the text, a
// blank line and the current call stack on standard error, exit status 2.
[[noreturn]] void Panic(std::string_view text);

}  // namespace tracker::config
