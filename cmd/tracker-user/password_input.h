#pragma once

#include <string>
#include <string_view>

#include "internal/error/error.h"

namespace tracker::user_tool {

// The new password for `login`. From a terminal it is asked twice with echo
// off and both answers must agree; otherwise it is the first line of standard
// input (without its line end). An empty password is refused.
Result<std::string> ReadNewPassword(std::string_view login);

}  // namespace tracker::user_tool
