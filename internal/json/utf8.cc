/*
 * Converts between UTF-8 bytes and code points. Decoding tests the lead byte and then the
 * permitted range of each following byte; a malformed sequence is reported as U+FFFD with width 1,
 * so the caller can resume at the next byte. Encoding picks the length from the size of the code
 * point and checks nothing.
 */
#include "internal/json/utf8.h"

namespace tracker::json {
namespace {

bool ContinuationAt(std::string_view text, size_t at, unsigned low = 0x80, unsigned high = 0xBF) {
  // A sequence cut off by the end of the text counts as malformed, and no byte past it is read.
  if (at >= text.size()) return false;
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte >= low && byte <= high;
}

unsigned Payload(std::string_view text, size_t at) {
  return static_cast<unsigned char>(text[at]) & 0x3Fu;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, size_t at) {
  // The caller must make sure that at lies inside the text.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  // C0 and C1 are left out because they could only begin overlong forms. C3 A9 gives 3 << 6 | 0x29
  // = 0xE9.
  if (lead >= 0xC2 && lead <= 0xDF && ContinuationAt(text, at + 1)) {
    return {(lead & 0x1Fu) << 6 | Payload(text, at + 1), 2, true};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 would be overlong below A0; ED would be a surrogate above 9F.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    if (ContinuationAt(text, at + 1, low, high) && ContinuationAt(text, at + 2)) {
      return {(lead & 0x0Fu) << 12 | Payload(text, at + 1) << 6 | Payload(text, at + 2), 3, true};
    }
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 would be overlong below 90; F4 would pass U+10FFFF above 8F.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    if (ContinuationAt(text, at + 1, low, high) && ContinuationAt(text, at + 2) &&
        ContinuationAt(text, at + 3)) {
      return {(lead & 0x07u) << 18 | Payload(text, at + 1) << 12 | Payload(text, at + 2) << 6 |
                  Payload(text, at + 3),
              4, true};
    }
  }
  return {0xFFFD, 1, false};
}

// Surrogates must be sorted out by the caller, as they would be encoded like other three-byte
// values.
void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace tracker::json
