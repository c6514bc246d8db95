/*
 * Quotes text for messages in one pass, decoding a character at a time and choosing between
 * copying it, putting a backslash before it and writing an escape. Bytes that do not decode are
 * escaped singly, so malformed input still gives readable output.
 */
#include "internal/json/quote.h"

#include <algorithm>
#include <array>

#include "internal/json/utf8.h"

namespace tracker::json {
namespace {

// Both ends belong to the range, so a single character has first equal to last.
struct Range {
  char32_t first;
  char32_t last;
};

// Non-ASCII characters that do not print: controls, format characters, spaces
// other than U+0020, line and paragraph separators, private use and
// non-characters. Unassigned code points count as printable.
constexpr std::array<Range, 25> kNonPrintable = {{
    {0x0080, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x3000, 0x3000},    {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
}};

bool IsPrintable(char32_t c) {
  // ASCII is settled here because the table starts at 0x80.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return std::none_of(kNonPrintable.begin(), kNonPrintable.end(),
                      [c](const Range& r) { return c >= r.first && c <= r.last; });
}

void AppendHex(std::string& out, std::string_view prefix, char32_t value, int digits) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += prefix;
  // Goes from the highest digit down: 0x1f with two digits shifts by 4 for "1", then by 0 for "f".
  // Digits above the requested number would be lost.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[value >> shift & 0xF];
}

void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHex(out, "\\x", c, 2);
  } else if (c < 0x10000) {
    AppendHex(out, "\\u", c, 4);
  } else {
    AppendHex(out, "\\U", c, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (!c.valid) {
      // Writes one byte, so the width of an invalid character has to be 1, or bytes would be
      // skipped.
      AppendHex(out, "\\x", static_cast<unsigned char>(text[at]), 2);
    } else if (c.code_point == '"' || c.code_point == '\\') {
      out += '\\';
      out += static_cast<char>(c.code_point);
    } else if (IsPrintable(c.code_point)) {
      out += text.substr(at, c.width);
    } else {
      AppendEscaped(out, c.code_point);
    }
    at += c.width;
  }
  out += '"';
  return out;
}

}  // namespace tracker::json
