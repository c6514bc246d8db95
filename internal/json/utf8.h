#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tracker::json {

// One character read from UTF-8 text. A byte that does not begin a valid
// sequence (overlong forms, surrogates and code points past U+10FFFF included)
// reads as an invalid character of width 1.
struct Utf8Char {
  char32_t code_point;  // U+FFFD when invalid
  size_t width;         // 1 to 4
  bool valid;
};

Utf8Char DecodeUtf8(std::string_view text, size_t at);

void AppendUtf8(std::string& out, char32_t code_point);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace tracker::json
