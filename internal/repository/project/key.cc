#include "internal/repository/project/key.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>

namespace tracker::repository::project {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kKeyLength = 3;

struct Decoded {
  char32_t code_point;
  size_t width;  // bytes taken from the input
};

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// One code point from the front of a non-empty text. A byte that begins no valid
// sequence (overlong forms, surrogates and values past U+10FFFF included) is
// taken alone as U+FFFD.
Decoded DecodeFront(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  size_t width = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  if (text.size() < width || !IsContinuation(byte(1), low, high)) return {kReplacement, 1};
  for (size_t i = 1; i < width; ++i) {
    if (!IsContinuation(byte(i))) return {kReplacement, 1};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, width};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Up to `limit` code points of the text, upper-cased.
std::string UpperCasePrefix(std::string_view text, size_t limit) {
  std::string out;
  for (size_t taken = 0; !text.empty() && taken < limit; ++taken) {
    const Decoded decoded = DecodeFront(text);
    AppendUtf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(decoded.code_point))));
    text.remove_prefix(decoded.width);
  }
  return out;
}

}  // namespace

std::string UpperCase(std::string_view text) { return UpperCasePrefix(text, text.size()); }

std::string trimString(std::string_view name) { return UpperCasePrefix(name, kKeyLength); }

std::string ProjectKey(std::string_view name, std::string_view requested) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const size_t first = requested.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return trimString(name);
  const size_t last = requested.find_last_not_of(kBlanks);
  return UpperCase(requested.substr(first, last - first + 1));
}

}  // namespace tracker::repository::project
