#pragma once

#include <string>
#include <string_view>

namespace tracker::json {

// `text` in double quotes as error messages show it: a backslash before " and \,
// \a \b \f \n \r \t \v, \xhh for other control bytes and for bytes that are not
// valid UTF-8, \uhhhh or \Uhhhhhhhh for other characters that do not print.
// Printable characters, non-ASCII ones included, stand as they are.
std::string Quote(std::string_view text);

}  // namespace tracker::json
