#pragma once

#include <string>
#include <string_view>

namespace tracker::repository::project {

// The text with every code point mapped to its simple upper-case form; each byte
// that begins no valid UTF-8 sequence becomes U+FFFD.
std::string UpperCase(std::string_view text);

// The key derived from a project name: its first three code points, upper-cased.
std::string trimString(std::string_view name);

// The key stored for a new project: the requested key without surrounding
// blanks, upper-cased; the key derived from the name when that is empty.
std::string ProjectKey(std::string_view name, std::string_view requested);

}  // namespace tracker::repository::project
