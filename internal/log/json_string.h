#pragma once

#include <string>
#include <string_view>

namespace tracker::log {

// Appends `value` as a JSON string literal, quotes included: quote, backslash
// and control characters escaped, U+2028 and U+2029 escaped, each byte of
// invalid UTF-8 written as \ufffd. Other characters, < > & among them, stay as
// they are.
void AppendJsonString(std::string& out, std::string_view value);

}  // namespace tracker::log
